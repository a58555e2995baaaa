// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The presenter between the panels of the main view and the measurement
// engine: it assembles the settings record from the panels, starts a run (a
// MeasurementRun) on the window's thread pool and stops it, routes the
// worker's notices to the message log, the live plot and the pixel-change
// dialog, keeps the settings profiles and saves the data. It tells the
// window through six notices when to disable or enable the panels, mark or
// unmark unsaved data, run instrument discovery and ask the riser board.

#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "engine/CellFigures.h"
#include "records/MeasurementRecords.h"
#include "records/RunJournal.h"
#include "records/SettingsRecord.h"

class QThreadPool;

namespace quellin {
class Clock;
}

namespace voltrace {

class ControlView;
class DeviceView;
class FiguresPresenter;
class FiguresView;
class IVMeasurement;
class MainView;
class MeasurementRun;
class PlotPresenter;
class PlotView;
class RunProgress;
class SaveView;
class SecondaryView;
class SettingsView;
class SystemView;

class MainPresenter : public QObject {
    Q_OBJECT
public:
    // `clock` paces the run's progress (the time left in the status bar).
    MainPresenter(MainView* view, IVMeasurement* engine, QThreadPool* pool, quellin::Clock& clock,
                  QObject* parent = nullptr);
    ~MainPresenter() override;

    void connectSignals();
    SettingsRecord collectSettings() const;

    void setDeviceAddresses(const QStringList& devices, const QStringList& failed);
    void getRiserID(const QString& address);
    void setRiserID(int riser_id);
    void setEnabled(bool enabled);
    void switchingChanged(int switch_type);

    void startMeasurement();
    // Abort: the engine stops after the exchange in hand; the log says so at
    // once and Abort stays disabled until the run has ended.
    void stopMeasurement();
    // The window's close over a running measurement: the run stops as on
    // Abort, and its end does nothing more for a window that is gone: no
    // save, no journal kept, no discovery, riser query or panel work.
    void stopForClose();
    void getResult(const voltrace::ResultRecord& result, bool done);
    void measurementFinished();
    void getDeviceAddresses();
    void plotData(const voltrace::PixelRecord& data);
    // A new pixel's curve on the live plot.
    void addCurve(const QString& pixel);
    void nextPixel(int pixel);
    void nextPixelClicked();

    // Settings profiles.
    void getProfileName();
    void saveSettings(const QString& name);
    void loadSettings(const QString& name);
    void deleteProfile();
    void findSettingsProfiles(const QString& selected = QString());

    // Saving data.
    static std::optional<QString> checkSaveFields(const SettingsRecord& saving);
    void saveData();
    // "Save Plot": the plot as shown, to a PNG or PDF file the user chooses.
    void savePlot();
    void updateDirectory();

    // The run's journal. A journal stays while its run's data are unsaved;
    // it goes when they are saved or the user lets them go (closing with
    // unsaved data, or starting anew over them).
    void discardJournal();
    // Offers the runs that a crash, a kill or a power cut left in journals,
    // one question each, and saves those the user wants as Save Data would.
    void offerRecoveredRuns();
    // Whether the last run measured any point.
    bool hasData() const;

    // The new-profile-name dialog: the name, or nothing, and a message that is
    // empty when there is nothing to report.
    std::pair<std::optional<QString>, QString> askProfileName();

    const QString software = QStringLiteral("Voltrace");
    const QString default_profile = QStringLiteral("Last Used");
    QString addr_current_text;
    ResultRecord result;
    std::optional<SettingsRecord> setting_dict;

    PlotPresenter* plotPresenter() const { return plot_presenter; }
    FiguresPresenter* figuresPresenter() const { return figures_presenter; }
    bool measurementRunning() const { return running; }
    // Whether the running measurement was asked to stop (Abort, the pixel
    // dialog's Abort, or the close).
    bool stopAsked() const { return stop_asked; }
    bool unsavedData() const { return data_unsaved; }
    const RunProgress& runProgress() const { return *run_progress; }

signals:
    void start_signal();
    void finish_signal();
    void refresh_signal();
    void riser_signal(const QString& address);
    void unsaved_signal();
    void saved_signal();
    // How far the run has come, once a few points tell its pace; and that
    // the run is over.
    void progress_signal(const QString& text, double fraction);
    void progress_end_signal();

private:
    void progressPixel();
    void progressPoint(const voltrace::PixelRecord& data);
    void showProgress();
    void markUnsaved();
    void markSaved();
    // Writes the record as the named profile and lists the profiles again.
    void writeProfile(const QString& name, const SettingsRecord& record);
    // Writes the summary of the figures beside the data files a save wrote,
    // and logs what it says.
    void saveSummary(const ResultRecord& saved, const CellConditions& conditions,
                     const QString& directory, const QString& label);
    // Saves a recovered run into its own save folder, or into one the user
    // chooses when that fails; true once every file is written.
    bool saveRecovered(const RunJournal::Recovered& run);

    MainView* main_view;
    IVMeasurement* iv_model;
    QThreadPool* thread_pool;
    ControlView* control_widget;
    SystemView* system_widget;
    SettingsView* settings_widget;
    DeviceView* device_widget;
    SecondaryView* secondary_widget;
    SaveView* save_widget;
    PlotView* plot_widget;
    FiguresView* figures_widget;
    PlotPresenter* plot_presenter;
    FiguresPresenter* figures_presenter;
    bool running = false;
    bool stop_asked = false;
    bool closing = false;
    // The riser ID of the last read for an address, none before the first:
    // switching follows the board only when this changes.
    std::optional<int> riser_id_read;
    // The address of the riser query in hand; empty while the address box
    // is refilled.
    QString riser_address;
    bool pixel_dialog_open = false;
    // The run of the last Start; it stays after its end, so that an Abort
    // that comes late finds a run to tell.
    std::unique_ptr<MeasurementRun> run;
    std::unique_ptr<RunProgress> run_progress;
    std::unique_ptr<RunJournal> journal;
    bool data_unsaved = false;
};

} // namespace voltrace
