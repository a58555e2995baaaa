// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// `voltrace-cli measure`: one measurement run from a settings profile, on a
// worker thread like the window's Start, with the engine's messages printed
// as log lines, the manual pixel change answered on standard input, SIGINT
// and SIGTERM turned into the engine's stop request, and the result saved
// as Save Data does whenever it holds at least one pixel, with the summary
// of its solar-cell figures beside the data and a picture of the plot when
// asked for. The figures table follows the last log line on standard output.

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "engine/CellFigures.h"
#include "engine/IVMeasurement.h"
#include "engine/MeasurementRun.h"
#include "engine/RunProgress.h"
#include "records/MeasurementRecords.h"
#include "records/RunJournal.h"
#include "records/SettingsRecord.h"

class SignalRelay;
class StdinLines;

class MeasureCommand : public QObject {
    Q_OBJECT
public:
    enum ExitStatus { Done = 0, Failed = 1, BadInput = 2, Stopped = 3 };

    struct Options {
        QString profile; // path of the profile file
        QString address; // empty: the profile's
        bool address_set = false;
        QString save_dir; // empty and not set: the profile's
        bool save_dir_set = false;
        QString label;
        bool label_set = false;
        bool fast_reads = false; // TCP answers end at their terminator
        QString plot;            // a picture of the run to write; empty: none
        // The cell's area and irradiance for its figures; none: the profile's.
        std::optional<double> area_cm2;
        std::optional<double> irradiance_mw_cm2;
    };

    explicit MeasureCommand(const Options& options, QObject* parent = nullptr);
    ~MeasureCommand() override;

    // Loads and checks everything, then posts the run; false (with the
    // status in exitStatus()) when the run cannot start.
    bool start();
    int exitStatus() const { return status; }

signals:
    // The run is over and its result saved; the program may end.
    void finished_signal(int exit_status);

private:
    bool loadSettings();
    void requestStop();
    void onMessage(const QString& text);
    void onError(const QString& text);
    void onSwitch(int pixel);
    void onResult(const voltrace::ResultRecord& result, bool done);
    void onFinished();
    // The status line on a terminal: how far the run has come.
    void onNextPixel();
    void onData(const voltrace::PixelRecord& data);
    void showProgress();
    void endProgress();
    // Refuses a sweep the engine refuses, and a run without a pixel.
    bool checkSweep();
    // Refuses a picture name that cannot be written before the run starts.
    bool checkPlotPath();
    void writePlot();
    // A save that failed: the run goes into a fresh folder in the system
    // temporary folder instead; false when that fails too.
    bool saveElsewhere();
    // The summary of the figures beside data files just written; false
    // when it could not be written (the log says why).
    bool saveSummary(const QString& directory);
    voltrace::CellConditions conditions() const;

    Options options;
    voltrace::SettingsRecord settings;
    QString save_directory;
    QString device_name;

    voltrace::IVMeasurement engine;
    // Made once the settings are final; its plan is the check of the sweep.
    std::unique_ptr<voltrace::MeasurementRun> run;
    QThreadPool pool;
    SignalRelay* relay = nullptr;
    StdinLines* stdin_lines = nullptr;
    voltrace::RunProgress progress;
    bool show_progress = false;

    // The run's points on disk until its files are written.
    std::unique_ptr<voltrace::RunJournal> journal;
    voltrace::ResultRecord result;
    bool have_result = false;
    bool done = false;
    bool failed = false;
    bool stop_requested = false;
    bool save_failed = false;
    bool plot_failed = false;
    bool summary_failed = false;
    int status = Done;
};
