// SPDX-License-Identifier: GPL-3.0-or-later
#include "presenters/MainPresenter.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThreadPool>

#include "devices/FindDevices.h"
#include "engine/FiguresSummary.h"
#include "engine/IVMeasurement.h"
#include "engine/MeasurementRun.h"
#include "engine/RunProgress.h"
#include "engine/WorkerSignals.h"
#include "kit/BlueButton.h"
#include "kit/DeleteButton.h"
#include "kit/Dialogs.h"
#include "kit/DirectoryLineEdit.h"
#include "kit/GreenButton.h"
#include "kit/RedButton.h"
#include "kit/RefreshButton.h"
#include "panels/ControlView.h"
#include "panels/DeviceView.h"
#include "panels/FiguresView.h"
#include "panels/MainView.h"
#include "panels/SaveView.h"
#include "panels/SecondaryView.h"
#include "panels/SettingsView.h"
#include "panels/SystemView.h"
#include "plot/PlotView.h"
#include "presenters/FiguresPresenter.h"
#include "presenters/PlotPresenter.h"
#include "records/DataExport.h"
#include "records/FileFunctions.h"
#include "records/FilePathCheck.h"

namespace voltrace {

namespace {

const QString kProfileNotFound = QStringLiteral("Settings profile not found.");
const QString kErrorLoading = QStringLiteral("Error loading settings.");

// A recovered run's start, in the same form on every system.
QString dateText(const QDateTime& when) {
    return QLocale::c().toString(when.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

MainPresenter::MainPresenter(MainView* view, IVMeasurement* engine, QThreadPool* pool,
                             quellin::Clock& clock, QObject* parent)
    : QObject(parent), main_view(view), iv_model(engine), thread_pool(pool),
      control_widget(view->control_widget), system_widget(view->system_widget),
      settings_widget(view->settings_widget), device_widget(view->device_widget),
      secondary_widget(view->secondary_widget), save_widget(view->save_widget),
      plot_widget(view->plot_widget), figures_widget(view->figures_widget) {
    WorkerSignals::registerTypes();
    run_progress = std::make_unique<RunProgress>(clock);
    plot_presenter = new PlotPresenter(plot_widget, this);
    figures_presenter = new FiguresPresenter(figures_widget, plot_presenter, this);
    connectSignals();
    findSettingsProfiles();
    result.clear();
    loadSettings(default_profile);
}

MainPresenter::~MainPresenter() = default;

void MainPresenter::connectSignals() {
    connect(control_widget->start_btn, &QPushButton::clicked, this,
            &MainPresenter::startMeasurement);
    connect(control_widget->stop_btn, &QPushButton::clicked, this, &MainPresenter::stopMeasurement);
    connect(control_widget->save_settings_btn, &QPushButton::clicked, this,
            &MainPresenter::getProfileName);
    // Only the user's choice loads a profile, also the entry already shown;
    // filling the box by program does not.
    connect(control_widget->profile_box, qOverload<const QString&>(&QComboBox::textActivated), this,
            &MainPresenter::loadSettings);
    connect(control_widget->delete_btn, &QPushButton::clicked, this, &MainPresenter::deleteProfile);
    connect(system_widget->refresh_btn, &QPushButton::clicked, this,
            &MainPresenter::getDeviceAddresses);
    connect(system_widget->address_box, &QComboBox::currentTextChanged, this,
            &MainPresenter::getRiserID);
    connect(secondary_widget->smu_2_on, &QRadioButton::toggled, secondary_widget,
            &SecondaryView::enableSecondary);
    connect(secondary_widget->measure_2_on, &QRadioButton::toggled, secondary_widget,
            &SecondaryView::enableAdvanced);
    connect(device_widget, &DeviceView::switch_signal, this, &MainPresenter::switchingChanged);
    connect(save_widget->directory_line->open, &QAction::triggered, this,
            &MainPresenter::updateDirectory);
    connect(save_widget->save_data_btn, &QPushButton::clicked, this, &MainPresenter::saveData);
    connect(plot_widget->save_btn, &QPushButton::clicked, this, &MainPresenter::savePlot);
    connect(main_view->pixel_switch_dialog, &QDialog::finished, this,
            &MainPresenter::nextPixelClicked);
}

void MainPresenter::savePlot() {
    // The name offered follows the save panel as it is now, like Save Data.
    const SettingsRecord record = collectSettings();
    const PlotPresenter::SaveOutcome outcome = plot_presenter->savePlot(
        main_view, PlotPresenter::defaultPlotPath(record.save_directory, record.device_name));
    if (!outcome.chosen)
        return;
    if (outcome.saved)
        main_view->setMessage(QStringLiteral("Plot saved to ") + outcome.path);
    else
        main_view->setError(outcome.message);
}

SettingsRecord MainPresenter::collectSettings() const {
    SettingsRecord record = SettingsRecord::initial();
    system_widget->getSettings(record);
    settings_widget->getSettings(record);
    secondary_widget->getSettings(record);
    device_widget->getSettings(record);
    save_widget->getSettings(record);
    figures_widget->getSettings(record);
    return record;
}

void MainPresenter::setDeviceAddresses(const QStringList& devices, const QStringList& failed) {
    if (!failed.isEmpty())
        main_view->setError(communicationErrorText(failed));
    if (!devices.isEmpty()) {
        system_widget->setAddresses(devices, addr_current_text);
        control_widget->setStartEnabled(true);
    } else {
        control_widget->setStartEnabled(false);
    }
}

void MainPresenter::getRiserID(const QString& address) {
    riser_address = address;
    emit riser_signal(address);
}

void MainPresenter::setRiserID(int riser_id) {
    // The address box emptied while it is refilled: nobody was asked.
    if (riser_address.isEmpty())
        return;
    // Switching follows the board when it is first read and when it appears,
    // changes or goes, so the user's own choice (a profile's, or one made by
    // hand) stands across runs, refreshes and loads while the board stays.
    // Without a board the pixels are connected by hand at every read.
    const bool follow = !riser_id_read || *riser_id_read != riser_id || riser_id == 0;
    riser_id_read = riser_id;
    if (follow)
        device_widget->setRiserPixels(riser_id);
    else
        device_widget->setRiserLimits(riser_id);
}

void MainPresenter::setEnabled(bool enabled) {
    control_widget->setEnabled(enabled);
    system_widget->setEnabled(enabled);
    settings_widget->setEnabled(enabled);
    device_widget->setEnabled(enabled);
    save_widget->setEnabled(enabled);
    plot_widget->setEnabled(enabled);
    // The table stays readable and copyable during a run.
    figures_widget->setInputsEnabled(enabled);
    // Whatever the switching type: after a run the second source can be set
    // again at once.
    secondary_widget->enableUI(enabled);
    if (enabled) {
        addr_current_text = system_widget->address_box->currentText();
        getDeviceAddresses();
    }
}

void MainPresenter::switchingChanged(int switch_type) {
    if (switch_type == 0) {
        secondary_widget->smu_2_off->setChecked(true);
        secondary_widget->setEnabled(false);
    } else if (switch_type == 1) {
        secondary_widget->setEnabled(true);
    }
}

std::optional<QString> MainPresenter::checkSaveFields(const SettingsRecord& saving) {
    return DataExport::checkSaveFields(saving.save_directory, saving.device_name);
}

void MainPresenter::startMeasurement() {
    // A new run empties the record: never unasked over data not yet saved.
    if (data_unsaved &&
        !Dialogs::askYesNo(main_view, QStringLiteral("Unsaved Data"),
                           QStringLiteral("The last measurement has not been saved. Start a new "
                                          "measurement and discard it?")))
        return;
    emit start_signal();
    SettingsRecord run_settings = collectSettings();
    if (run_settings.auto_save != 0) {
        // The files it will write, checked where they will be written, so
        // a run is never measured for a save that cannot be.
        if (const std::optional<QString> missing = DataExport::checkSaveTarget(
                run_settings.save_directory, run_settings.device_name)) {
            // A refused start leaves the last run's data, title, curves and
            // profile as they were, so nothing unsaved is lost.
            main_view->setError(*missing);
            emit finish_signal();
            return;
        }
    }
    result.clear();
    discardJournal();
    markSaved();
    setting_dict = run_settings;

    plot_presenter->resetPlot(run_settings.pixel_list, run_settings.second_i);
    figures_presenter->clear();
    writeProfile(default_profile, run_settings);
    main_view->setMessage(QStringLiteral("Starting measurement"));
    // A run of its own: the last run's Abort does not end it, and an Abort
    // from now on does, even before the worker's first step.
    run = std::make_unique<MeasurementRun>(*iv_model, run_settings);
    run->setFastReads(system_widget->fast_reads_check->isChecked());
    QString journal_error;
    journal = RunJournal::create(RunJournal::defaultFolder(), run_settings,
                                 QDateTime::currentDateTimeUtc(), &journal_error);
    if (!journal)
        main_view->setError(QStringLiteral("The run's journal cannot be written: ") +
                            journal_error);
    run->setPointSink(journal.get());
    if (run->fastReads())
        main_view->setMessage(QStringLiteral("Fast reads on"));

    WorkerSignals* notices = run->notices();
    connect(notices, &WorkerSignals::message_signal, main_view,
            [this](const QString& text) { main_view->setMessage(text); });
    connect(notices, &WorkerSignals::error_signal, main_view,
            [this](const QString& text) { main_view->setError(text); });
    connect(notices, &WorkerSignals::meas_data_signal, this, &MainPresenter::plotData);
    connect(notices, &WorkerSignals::switch_signal, this, &MainPresenter::nextPixel);
    connect(notices, &WorkerSignals::next_signal, this, &MainPresenter::addCurve);
    connect(notices, &WorkerSignals::result_signal, this, &MainPresenter::getResult);
    connect(notices, &WorkerSignals::finished_signal, this, &MainPresenter::measurementFinished);
    if (const SweepPlan* plan = run->plan()) {
        run_progress->start(RunProgress::planFor(*plan));
        connect(notices, &WorkerSignals::next_signal, this, &MainPresenter::progressPixel);
        connect(notices, &WorkerSignals::meas_data_signal, this, &MainPresenter::progressPoint);
    }
    running = true;
    stop_asked = false;
    closing = false;
    run->start(*thread_pool);
}

void MainPresenter::stopMeasurement() {
    if (run)
        run->stop();
    if (!running || stop_asked)
        return;
    stop_asked = true;
    // The switch-off takes a moment: the click is answered at once, and a
    // second click has nothing left to do.
    control_widget->stop_btn->setEnabled(false);
    main_view->setMessage(QStringLiteral("Stopping measurement\u2026"));
}

void MainPresenter::stopForClose() {
    closing = running;
    stopMeasurement();
    // The window goes: a pixel request on screen goes with it now, not once
    // the run has wound down.
    if (pixel_dialog_open && main_view->pixel_switch_dialog->isVisible())
        main_view->pixel_switch_dialog->reject();
}

void MainPresenter::getResult(const ResultRecord& record, bool done) {
    result = record;
    // The user closed the window over this run: nothing is saved.
    if (closing)
        return;
    // The last pixel's figures, before an automatic save writes them.
    figures_presenter->setResult(result);
    // A run that measured nothing leaves nothing to save.
    if (!hasData())
        return;
    if (setting_dict && setting_dict->auto_save != 0 && done)
        saveData();
    else
        markUnsaved();
}

bool MainPresenter::hasData() const {
    for (const auto& [pixel, record] : result.items())
        if (!record.isEmpty())
            return true;
    return false;
}

void MainPresenter::markUnsaved() {
    data_unsaved = true;
    emit unsaved_signal();
}

void MainPresenter::markSaved() {
    data_unsaved = false;
    emit saved_signal();
}

void MainPresenter::discardJournal() {
    if (journal)
        journal->discard();
    journal.reset();
}

void MainPresenter::measurementFinished() {
    running = false;
    const bool stopped = stop_asked;
    stop_asked = false;
    // A pixel request that the stop overtook leaves no dialog behind.
    if (pixel_dialog_open && main_view->pixel_switch_dialog->isVisible())
        main_view->pixel_switch_dialog->reject();
    if (closing) {
        // The window is gone and the process is ending: the run's journal
        // goes, and nothing is enabled, discovered or drawn any more.
        closing = false;
        discardJournal();
        main_view->setMessage(QStringLiteral("Measurement stopped"));
        main_view->setMessage(QStringLiteral("Measurement finished"));
        return;
    }
    if (journal) {
        if (journal->failed())
            main_view->setError(QStringLiteral("The run's journal could not be written: ") +
                                journal->failure());
        // Saved, or nothing measured: nothing for the journal to keep.
        if (data_unsaved)
            journal->flush();
        else
            discardJournal();
    }
    // The last point is on screen before the run is reported finished.
    plot_presenter->flush();
    emit progress_end_signal();
    control_widget->stop_btn->setEnabled(true);
    emit finish_signal();
    if (stopped)
        main_view->setMessage(QStringLiteral("Measurement stopped"));
    main_view->setMessage(QStringLiteral("Measurement finished"));
}

void MainPresenter::getDeviceAddresses() {
    emit refresh_signal();
}

void MainPresenter::plotData(const PixelRecord& data) {
    if (closing)
        return;
    plot_presenter->updateActivePlot(data);
    figures_presenter->pixelData(data);
}

void MainPresenter::addCurve(const QString& pixel) {
    if (closing)
        return;
    plot_presenter->addCurve(pixel);
    // The pixel before it has ended: its figures join the table.
    figures_presenter->pixelStarted(pixel);
}

void MainPresenter::nextPixel(int pixel) {
    // A stop already asked for ends the run's wait by itself; a dialog
    // would only ask for a pixel nobody will measure.
    if (!running || !run || run->stopRequested())
        return;
    pixel_dialog_open = true;
    // However long the user takes, the run's pace stays that of measuring.
    run_progress->pause();
    main_view->showSwitchDialog(pixel);
    run_progress->resume();
    pixel_dialog_open = false;
}

void MainPresenter::progressPixel() {
    if (closing)
        return;
    run_progress->pixelStarted();
    // The status bar names the pixel being connected, also while the pixel
    // dialog asks for it.
    showProgress();
}

void MainPresenter::progressPoint(const PixelRecord& data) {
    if (closing)
        return;
    run_progress->pointMeasured(data.size());
    showProgress();
}

void MainPresenter::showProgress() {
    if (running && run_progress->estimateReady())
        emit progress_signal(run_progress->text(), run_progress->fraction());
}

void MainPresenter::nextPixelClicked() {
    // The dialog's Abort ends the run without acknowledging the change, so
    // the pixel asked for is never set up.
    // After a stop nothing is acknowledged: the stop ends the run's wait by
    // itself, and no further pixel is set up.
    if (main_view->switchDialogAborted())
        stopMeasurement();
    else if (run && !run->stopRequested())
        run->setSwitchClicked();
}

// Settings profiles -------------------------------------------------------

void MainPresenter::findSettingsProfiles(const QString& selected) {
    QStringList names = FileFunctions::getConfigList(software);
    if (names.isEmpty()) {
        FileFunctions::writeConfigFile(software, default_profile, collectSettings().toProfile());
        names = FileFunctions::getConfigList(software);
    }
    QStringList ordered;
    if (names.contains(default_profile))
        ordered.append(default_profile);
    for (const QString& n : names)
        if (n != default_profile)
            ordered.append(n);
    control_widget->setProfileBox(ordered, selected.isEmpty() ? default_profile : selected);
}

void MainPresenter::saveSettings(const QString& name) {
    writeProfile(name, collectSettings());
}

void MainPresenter::writeProfile(const QString& name, const SettingsRecord& record) {
    FileFunctions::writeConfigFile(software, name, record.toProfile());
    findSettingsProfiles(name);
}

void MainPresenter::loadSettings(const QString& name) {
    const FileFunctions::ReadOutcome read = FileFunctions::readConfigFile(software, name);
    if (read.status == FileFunctions::ReadStatus::NotFound) {
        main_view->setError(kProfileNotFound);
        findSettingsProfiles();
    } else {
        bool ok = read.status == FileFunctions::ReadStatus::Read;
        // The device panel goes before the second-source panel, so that the
        // switching type has set the second source's state first.
        const ProfileSection* section = nullptr;
        if (ok && (ok = (section = read.document.section(QStringLiteral("SYSTEM")))))
            ok = system_widget->setSettings(*section);
        if (ok && (ok = (section = read.document.section(QStringLiteral("MEASUREMENT")))))
            ok = settings_widget->setSettings(*section);
        if (ok && (ok = (section = read.document.section(QStringLiteral("DEVICE")))))
            ok = device_widget->setSettings(*section);
        if (ok && (ok = (section = read.document.section(QStringLiteral("SECONDARY")))))
            ok = secondary_widget->setSettings(*section);
        if (ok && (ok = (section = read.document.section(QStringLiteral("SAVING")))))
            ok = save_widget->setSettings(*section);
        // Profiles written before the cell's section existed lack it: area
        // not given, 100 mW/cm2.
        if (ok) {
            if ((section = read.document.section(QStringLiteral("CELL"))))
                ok = figures_widget->setSettings(*section);
            else
                figures_widget->resetConditions();
        }
        if (!ok) {
            main_view->setError(kErrorLoading);
            // What failed, where: the file, or the section and key.
            QString problem = read.error;
            if (problem.isEmpty() && read.status == FileFunctions::ReadStatus::Read)
                problem = SettingsRecord::profileProblem(read.document).value_or(QString());
            if (!problem.isEmpty())
                main_view->setError(problem);
        }
        // A profile may tick a pixel that the riser in place lacks.
        if (riser_id_read)
            device_widget->setRiserLimits(*riser_id_read);
    }
    getDeviceAddresses();
}

std::pair<std::optional<QString>, QString> MainPresenter::askProfileName() {
    const std::optional<QString> entered = Dialogs::askText(
        main_view, QStringLiteral("Set Profile Name"),
        QStringLiteral("Settings profile name (cannot contain \\ / : * ? \" < > |):"));
    if (!entered)
        return {std::nullopt, QString()};
    if (entered->isEmpty())
        return {std::nullopt, QStringLiteral("No profile name given.")};
    const FilePathCheck::Verdict verdict =
        FilePathCheck::validSaveCheck(FileFunctions::profileFolder(software), *entered);
    if (!verdict.valid)
        return {std::nullopt, verdict.message};
    if (QFileInfo::exists(FileFunctions::profilePath(software, *entered)) &&
        !Dialogs::askYesNo(main_view, QStringLiteral("Overwrite Profile?"),
                           QStringLiteral("Settings profile with this name already exist, do you "
                                          "want to overwrite the existing profile?")))
        return {std::nullopt, QString()};
    return {entered, QString()};
}

void MainPresenter::getProfileName() {
    const auto [name, message] = askProfileName();
    if (!message.isEmpty()) {
        main_view->setMessage(message);
        return;
    }
    if (name)
        saveSettings(*name);
}

void MainPresenter::deleteProfile() {
    const QString name = control_widget->getProfile();
    if (Dialogs::askYesNo(main_view, QStringLiteral("Delete Profile?"),
                          QStringLiteral("Are you sure you want to delete the settings profile: ") +
                              name)) {
        switch (FileFunctions::deleteConfigFile(software, name)) {
        case FileFunctions::DeleteStatus::Deleted:
            break;
        case FileFunctions::DeleteStatus::NotFound:
            main_view->setError(kProfileNotFound);
            break;
        case FileFunctions::DeleteStatus::PermissionDenied:
            main_view->setError(QStringLiteral("Error deleting profile."));
            break;
        }
    }
    findSettingsProfiles();
}

// Saving data -------------------------------------------------------------

void MainPresenter::saveData() {
    const SettingsRecord now = collectSettings();
    const SettingsRecord run = setting_dict ? *setting_dict : now;
    // Pixels begun but stopped before their first point are no data.
    const DataExport::Outcome saved = DataExport::saveData(hasData() ? result : ResultRecord(), run,
                                                           now.save_directory, now.device_name);
    // Only a save with every file written leaves nothing unsaved; any other
    // keeps the record, its "*" and its journal, so Save Data can try again.
    const bool complete = saved.complete();
    const int last = saved.log.size() - 1;
    for (int i = 0; i < saved.log.size(); ++i) {
        const DataExport::LogEntry& entry = saved.log.at(i);
        // The title loses its "*" before the closing "Data saved to" entry.
        if (i == last && complete)
            markSaved();
        if (entry.red)
            main_view->setError(entry.text);
        else
            main_view->setMessage(entry.text);
    }
    // The figures as the table shows them, beside the data files.
    if (saved.status == DataExport::Status::Saved)
        saveSummary(result, figures_presenter->conditions(), now.save_directory, now.device_name);
    if (complete)
        discardJournal();
    else if (saved.status != DataExport::Status::NoData)
        markUnsaved();
    if (saved.status == DataExport::Status::FieldsMissing)
        emit finish_signal();
}

void MainPresenter::saveSummary(const ResultRecord& saved, const CellConditions& conditions,
                                const QString& directory, const QString& label) {
    for (const DataExport::LogEntry& entry :
         FiguresSummary::saveAfterData(saved, conditions, directory, label)) {
        if (entry.red)
            main_view->setError(entry.text);
        else
            main_view->setMessage(entry.text);
    }
}

void MainPresenter::offerRecoveredRuns() {
    for (const RunJournal::Recovered& run :
         RunJournal::findLeftBehind(RunJournal::defaultFolder())) {
        // A run that crashed before its first point left nothing to save.
        if (run.points == 0) {
            QFile::remove(run.path);
            continue;
        }
        const QString question = QStringLiteral("A measurement from %1 was interrupted. Save its "
                                                "%2 points now?")
                                     .arg(dateText(run.started))
                                     .arg(run.points);
        switch (Dialogs::askRecovery(main_view, QStringLiteral("Recovered Data"), question)) {
        case Dialogs::Recovery::Save:
            saveRecovered(run);
            break;
        case Dialogs::Recovery::Discard:
            QFile::remove(run.path);
            break;
        case Dialogs::Recovery::Later:
            break;
        }
    }
}

bool MainPresenter::saveRecovered(const RunJournal::Recovered& run) {
    QString folder = run.settings.save_directory;
    for (;;) {
        const DataExport::Outcome saved =
            DataExport::saveData(run.result, run.settings, folder, run.settings.device_name);
        for (const DataExport::LogEntry& entry : saved.log) {
            if (entry.red)
                main_view->setError(entry.text);
            else
                main_view->setMessage(entry.text);
        }
        // The recovered run's figures with the cell it was measured with.
        if (saved.status == DataExport::Status::Saved) {
            CellConditions cell;
            cell.area_cm2 = run.settings.area_cm2;
            cell.irradiance_mw_cm2 = run.settings.irradiance_mw_cm2;
            saveSummary(run.result, cell, folder, run.settings.device_name);
        }
        if (saved.complete()) {
            QFile::remove(run.path);
            return true;
        }
        // The run's own folder is gone or full: another one, or keep the
        // journal for the next start.
        const QString chosen =
            Dialogs::chooseDirectory(main_view, QStringLiteral("Select Directory"),
                                     QFileInfo(folder).isDir() ? folder : QDir::homePath());
        if (chosen.isEmpty())
            return false;
        folder = chosen;
    }
}

void MainPresenter::updateDirectory() {
    QString start = save_widget->getDirectory();
    if (start.isEmpty())
        start = QDir::homePath();
    const QString chosen =
        Dialogs::chooseDirectory(main_view, QStringLiteral("Select Directory"), start);
    if (!chosen.isEmpty())
        save_widget->setDirectory(chosen);
}

} // namespace voltrace
