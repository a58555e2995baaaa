// SPDX-License-Identifier: GPL-3.0-or-later
#include "MeasureCommand.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "CliLog.h"
#include "PlotPicture.h"
#include "SignalRelay.h"
#include "StdinLines.h"
#include "engine/FiguresSummary.h"
#include "engine/WorkerSignals.h"
#include "numbers/NumberText.h"
#include "quellin/Clock.h"
#include "records/DataExport.h"
#include "records/FileFunctions.h"
#include "records/FilePathCheck.h"
#include "records/PanelPrecision.h"

namespace {

const QString kErrorLoading = QStringLiteral("Error loading settings.");
const QString kNoPixels = QStringLiteral(
    "No pixel selected: the profile's pixel_list is empty; tick at least one pixel.");

} // namespace

using voltrace::DataExport;
using voltrace::FiguresSummary;
using voltrace::FileFunctions;
using voltrace::FilePathCheck;
using voltrace::PanelPrecision;
using voltrace::ResultRecord;
using voltrace::WorkerSignals;

MeasureCommand::MeasureCommand(const Options& opts, QObject* parent)
    : QObject(parent), options(opts), progress(quellin::Clock::system()) {
    pool.setMaxThreadCount(1);
}

MeasureCommand::~MeasureCommand() {
    // The run must not outlive the engine it uses.
    if (run)
        run->stop();
    pool.waitForDone();
}

bool MeasureCommand::loadSettings() {
    const FileFunctions::ReadOutcome read = FileFunctions::readProfileFile(options.profile);
    if (read.status == FileFunctions::ReadStatus::NotFound) {
        CliLog::error(QStringLiteral("Settings profile not found."));
        return false;
    }
    if (read.status != FileFunctions::ReadStatus::Read) {
        // The file itself could not be taken: what was wrong with it follows.
        CliLog::error(kErrorLoading);
        if (!read.error.isEmpty())
            CliLog::error(read.error);
        return false;
    }
    settings = voltrace::SettingsRecord::initial();
    if (!settings.applyProfile(read.document)) {
        CliLog::error(kErrorLoading);
        // Which section, key or value it was.
        if (const std::optional<QString> problem =
                voltrace::SettingsRecord::profileProblem(read.document))
            CliLog::error(*problem);
        return false;
    }
    // The run is the one the window would make of this profile: a value the
    // panels cannot hold is never sent to the instrument.
    if (const std::optional<QString> key = settings.fitToPanels()) {
        CliLog::error(kErrorLoading);
        CliLog::error(
            QStringLiteral("The value of %1 is outside what the panels allow.").arg(*key));
        return false;
    }
    // The panels' spin boxes round what they are given; the window sweeps
    // the rounded values, and so does this run.
    for (const PanelPrecision::Change& change : PanelPrecision::roundToPanels(settings))
        CliLog::message(PanelPrecision::changeText(change));
    // The window never takes the address from a profile (it belongs to the
    // instrument found now); without a window, the profile's is the default.
    settings.address =
        options.address_set
            ? options.address
            : read.document.section(QStringLiteral("SYSTEM"))->value(QStringLiteral("address"));
    save_directory = options.save_dir_set ? options.save_dir : settings.save_directory;
    // A folder given relative to where the command runs ("." included) is
    // that folder, not an empty path.
    if (!save_directory.isEmpty() && QDir::isRelativePath(save_directory))
        save_directory = QDir::cleanPath(QDir::current().absoluteFilePath(save_directory));
    device_name = options.label_set ? options.label : settings.device_name;
    if (options.area_cm2)
        settings.area_cm2 = *options.area_cm2;
    if (options.irradiance_mw_cm2)
        settings.irradiance_mw_cm2 = *options.irradiance_mw_cm2;
    settings.save_directory = save_directory;
    settings.device_name = device_name;
    // The run of these settings, its plan computed once; nothing is sent
    // before start().
    run = std::make_unique<voltrace::MeasurementRun>(engine, settings);
    if (!checkSweep())
        return false;
    if (settings.address.isEmpty()) {
        CliLog::error(QStringLiteral("No instrument address: give --address or set address in "
                                     "the profile."));
        return false;
    }

    // An unattended run must be able to keep what it measures: refuse to
    // start when the files could not be written afterwards.
    if (const auto missing = DataExport::checkSaveFields(save_directory, device_name)) {
        CliLog::error(*missing);
        return false;
    }
    const FilePathCheck::Verdict verdict =
        FilePathCheck::validSaveCheck(save_directory, device_name);
    if (!verdict.valid) {
        CliLog::error(verdict.message);
        return false;
    }
    return checkPlotPath();
}

bool MeasureCommand::checkSweep() {
    // A sweep the engine refuses would end the run in the worker, after
    // "Starting measurement"; the run's plan says so before anything is sent.
    if (!run->plan()) {
        CliLog::error(run->refusal());
        return false;
    }
    // The window starts such a run and saves nothing; unattended, a run
    // without a pixel is a mistake in the profile.
    if (settings.pixel_list.isEmpty()) {
        CliLog::error(kNoPixels);
        return false;
    }
    return true;
}

bool MeasureCommand::checkPlotPath() {
    if (options.plot.isEmpty())
        return true;
    if (!voltrace::PlotExport::formatFor(options.plot)) {
        CliLog::error(voltrace::PlotExport::extensionMessage());
        return false;
    }
    // Relative to where the command runs, like the save folder.
    options.plot = QDir::cleanPath(QDir::current().absoluteFilePath(options.plot));
    const QString folder = QFileInfo(options.plot).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        CliLog::error(QStringLiteral("Plot folder does not exist: ") + folder);
        return false;
    }
    return true;
}

void MeasureCommand::writePlot() {
    const voltrace::PlotExport::Outcome written =
        PlotPicture::write(result, settings.pixel_list.size(), settings.second_i, options.plot);
    if (written.saved) {
        CliLog::message(QStringLiteral("Plot saved to ") + written.path);
    } else {
        CliLog::error(written.message);
        plot_failed = true;
    }
}

bool MeasureCommand::start() {
    if (!loadSettings()) {
        status = BadInput;
        return false;
    }

    relay = new SignalRelay(this);
    if (!relay->install()) {
        CliLog::error(QStringLiteral("Cannot install the stop handler."));
        status = Failed;
        return false;
    }
    connect(relay, &SignalRelay::stop_signal, this, &MeasureCommand::requestStop);

    if (settings.switching != 0 && settings.pixel_list.size() > 1) {
        stdin_lines = new StdinLines(this);
        connect(stdin_lines, &StdinLines::line_signal, this, [this] {
            progress.resume();
            run->setSwitchClicked();
        });
        connect(stdin_lines, &StdinLines::end_signal, this, &MeasureCommand::requestStop);
    }

    WorkerSignals::registerTypes();
    CliLog::message(QStringLiteral("Starting measurement"));
    run->setFastReads(options.fast_reads);
    if (options.fast_reads)
        CliLog::message(QStringLiteral("Fast reads on"));

    // The stop request belongs to the run: a signal that came before the
    // worker's first step ends it before anything is sent.
    if (SignalRelay::requested())
        run->stop();
    QString journal_error;
    journal = voltrace::RunJournal::create(voltrace::RunJournal::defaultFolder(), settings,
                                           QDateTime::currentDateTimeUtc(), &journal_error);
    if (!journal)
        CliLog::error(QStringLiteral("The run's journal cannot be written: ") + journal_error);
    run->setPointSink(journal.get());
    WorkerSignals* notices = run->notices();
    connect(notices, &WorkerSignals::message_signal, this, &MeasureCommand::onMessage);
    connect(notices, &WorkerSignals::error_signal, this, &MeasureCommand::onError);
    connect(notices, &WorkerSignals::switch_signal, this, &MeasureCommand::onSwitch);
    connect(notices, &WorkerSignals::result_signal, this, &MeasureCommand::onResult);
    connect(notices, &WorkerSignals::finished_signal, this, &MeasureCommand::onFinished);
    // Scripts that read standard error from a pipe or a file see only the
    // log lines.
    if (CliLog::statusAvailable()) {
        if (const voltrace::SweepPlan* plan = run->plan()) {
            progress.start(voltrace::RunProgress::planFor(*plan));
            show_progress = true;
            connect(notices, &WorkerSignals::next_signal, this, &MeasureCommand::onNextPixel);
            connect(notices, &WorkerSignals::meas_data_signal, this, &MeasureCommand::onData);
        }
    }
    run->start(pool);
    return true;
}

void MeasureCommand::requestStop() {
    stop_requested = true;
    run->stop();
}

void MeasureCommand::onMessage(const QString& text) {
    // The window shows every engine message in its log; here a message that
    // ended the run belongs with the other failures, on standard error.
    if (voltrace::IVMeasurement::isFailureMessage(text))
        CliLog::error(text);
    else
        CliLog::message(text);
}

void MeasureCommand::onError(const QString& text) {
    endProgress();
    failed = true;
    CliLog::error(text);
}

void MeasureCommand::onSwitch(int pixel) {
    // The user answers on this terminal: a line left standing would be
    // scrolled up with the answer. The wait does not count as measuring.
    progress.pause();
    CliLog::clearStatus();
    CliLog::message(QStringLiteral("Connect to pixel ") + numbers::formatInteger(pixel));
    if (stdin_lines) {
        stdin_lines->request();
    } else {
        progress.resume();
        run->setSwitchClicked();
    }
}

void MeasureCommand::onResult(const ResultRecord& record, bool run_done) {
    endProgress();
    result = record;
    have_result = true;
    done = run_done;
    // Unlike the window's automatic save, an unattended run keeps whatever
    // it measured, stopped or broken off.
    if (result.isEmpty()) {
        // Nothing was measured (no pixel selected, or stopped before the
        // first): say so, as the window does.
        for (const DataExport::LogEntry& entry :
             DataExport::saveData(result, settings, save_directory, device_name).log)
            CliLog::error(entry.text);
        return;
    }
    const DataExport::Outcome saved =
        DataExport::saveData(result, settings, save_directory, device_name);
    for (const DataExport::LogEntry& entry : saved.log) {
        if (entry.red)
            CliLog::error(entry.text);
        else
            CliLog::message(entry.text);
    }
    if (saved.status == DataExport::Status::Saved && !saveSummary(save_directory))
        summary_failed = true;
    // What was measured is never thrown away: a save that failed goes
    // elsewhere, and the journal stays until the run is on disk.
    if ((saved.complete() || saveElsewhere()) && journal) {
        journal->discard();
        journal.reset();
    }
    // Data without the settings they were measured with is no complete
    // save ("Error saving settings file." is in the log above).
    save_failed = saved.status != DataExport::Status::Saved || saved.settings_file.isEmpty();
    if (!options.plot.isEmpty())
        writePlot();
}

voltrace::CellConditions MeasureCommand::conditions() const {
    return voltrace::CellConditions{settings.area_cm2, settings.irradiance_mw_cm2};
}

bool MeasureCommand::saveSummary(const QString& directory) {
    const QVector<DataExport::LogEntry> log =
        FiguresSummary::saveAfterData(result, conditions(), directory, device_name);
    for (const DataExport::LogEntry& entry : log) {
        if (entry.red)
            CliLog::error(entry.text);
        else
            CliLog::message(entry.text);
    }
    return std::none_of(log.begin(), log.end(),
                        [](const DataExport::LogEntry& entry) { return entry.red; });
}

bool MeasureCommand::saveElsewhere() {
    QTemporaryDir fresh(QDir::temp().filePath(QStringLiteral("voltrace-unsaved-XXXXXX")));
    if (fresh.isValid()) {
        fresh.setAutoRemove(false);
        const DataExport::Outcome saved =
            DataExport::saveData(result, settings, fresh.path(), device_name);
        if (saved.complete()) {
            CliLog::error(QStringLiteral("The run was saved to %1 instead.")
                              .arg(QDir::toNativeSeparators(fresh.path())));
            saveSummary(fresh.path());
            return true;
        }
        QDir(fresh.path()).removeRecursively();
    }
    if (journal)
        CliLog::error(QStringLiteral("The run is kept in %1; save it with: voltrace-cli recover "
                                     "--save-dir DIR")
                          .arg(QDir::toNativeSeparators(journal->path())));
    return false;
}

void MeasureCommand::onFinished() {
    endProgress();
    if (journal) {
        // A run whose save failed everywhere keeps it, closed, for
        // `recover`; a run that measured nothing has nothing to keep.
        if (have_result && !result.isEmpty())
            journal->close();
        else
            journal->discard();
        journal.reset();
    }
    CliLog::message(QStringLiteral("Measurement finished"));
    // The solar-cell figures of the pixels, after the log: a run of
    // resistors, or one that measured nothing, has none and prints nothing.
    if (have_result && !result.isEmpty()) {
        const QVector<voltrace::PixelFigures> figures =
            voltrace::CellFigures::forPixels(result.items(), conditions());
        if (FiguresSummary::anyFigures(figures))
            CliLog::plain(FiguresSummary::alignedTable(figures, conditions()).chopped(1));
    }
    if (stop_requested || SignalRelay::requested())
        status = Stopped;
    else if (failed || !have_result || !done || save_failed || plot_failed || summary_failed)
        status = Failed;
    else
        status = Done;
    emit finished_signal(status);
}

void MeasureCommand::onNextPixel() {
    progress.pixelStarted();
    showProgress();
}

void MeasureCommand::onData(const voltrace::PixelRecord& data) {
    progress.pointMeasured(data.size());
    showProgress();
}

void MeasureCommand::showProgress() {
    if (show_progress && progress.estimateReady() && !progress.paused())
        CliLog::status(progress.text());
}

void MeasureCommand::endProgress() {
    if (!show_progress)
        return;
    show_progress = false;
    CliLog::clearStatus();
}
