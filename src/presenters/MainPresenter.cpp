#include "presenters/MainPresenter.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThreadPool>

#include "models/DataExport.h"
#include "models/IVMeasurement.h"
#include "models/RunProgress.h"
#include "presenters/PlotPresenter.h"
#include "quellin/Clock.h"
#include "util/FileFunctions.h"
#include "util/FilePathCheck.h"
#include "util/FindDevices.h"
#include "util/Worker.h"
#include "util/WorkerSignals.h"
#include "views/BlueButton.h"
#include "views/ControlView.h"
#include "views/DeleteButton.h"
#include "views/GreenButton.h"
#include "views/RedButton.h"
#include "views/RefreshButton.h"
#include "views/DeviceView.h"
#include "views/DirectoryLineEdit.h"
#include "views/Dialogs.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

namespace voltrace {

namespace {

const QString kProfileNotFound = QStringLiteral("Settings profile not found.");
const QString kErrorLoading = QStringLiteral("Error loading settings.");

} // namespace

MainPresenter::MainPresenter(MainView* view, IVMeasurement* engine, QThreadPool* pool,
                             QObject* parent)
    : QObject(parent), main_view(view), iv_model(engine), thread_pool(pool),
      control_widget(view->control_widget), system_widget(view->system_widget),
      settings_widget(view->settings_widget), device_widget(view->device_widget),
      secondary_widget(view->secondary_widget), save_widget(view->save_widget),
      plot_widget(view->plot_widget) {
    WorkerSignals::registerTypes();
    run_progress = std::make_unique<RunProgress>(quellin::Clock::system());
    plot_presenter = new PlotPresenter(plot_widget, this);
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
        main_view,
        PlotPresenter::defaultPlotPath(record.save_directory, record.device_name));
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
    emit riser_signal(address);
}

void MainPresenter::setRiserID(int riser_id) {
    device_widget->setRiserPixels(riser_id);
}

void MainPresenter::setEnabled(bool enabled) {
    control_widget->setEnabled(enabled);
    system_widget->setEnabled(enabled);
    settings_widget->setEnabled(enabled);
    device_widget->setEnabled(enabled);
    save_widget->setEnabled(enabled);
    plot_widget->setEnabled(enabled);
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
    emit start_signal();
    SettingsRecord run_settings = collectSettings();
    if (run_settings.auto_save != 0) {
        if (const std::optional<QString> missing = checkSaveFields(run_settings)) {
            // A refused start leaves the last run's data, title, curves and
            // profile as they were, so nothing unsaved is lost.
            main_view->setError(*missing);
            emit finish_signal();
            return;
        }
    }
    result.clear();
    emit saved_signal();
    setting_dict = run_settings;

    plot_presenter->resetPlot(run_settings.pixel_list, run_settings.second_i);
    saveSettings(default_profile);
    main_view->setMessage(QStringLiteral("Starting measurement"));
    iv_model->setFastReads(system_widget->fast_reads_check->isChecked());
    // The last run's Abort must not end this one; an Abort from now on does,
    // even before the worker's first step.
    iv_model->clearStop();
    if (iv_model->fastReads())
        main_view->setMessage(QStringLiteral("Fast reads on"));

    auto* worker = new Worker(&IVMeasurement::measureRunner, iv_model, run_settings);
    WorkerSignals* notices = worker->workerSignals();
    connect(notices, &WorkerSignals::message_signal, main_view,
            [this](const QString& text) { main_view->setMessage(text); });
    connect(notices, &WorkerSignals::error_signal, main_view,
            [this](const QString& text) { main_view->setError(text); });
    connect(notices, &WorkerSignals::meas_data_signal, this, &MainPresenter::plotData);
    connect(notices, &WorkerSignals::switch_signal, this, &MainPresenter::nextPixel);
    connect(notices, &WorkerSignals::next_signal, plot_presenter, &PlotPresenter::addCurve);
    connect(notices, &WorkerSignals::result_signal, this, &MainPresenter::getResult);
    connect(notices, &WorkerSignals::finished_signal, this, &MainPresenter::measurementFinished);
    const std::optional<RunProgress::Plan> plan = RunProgress::planFor(run_settings);
    if (plan) {
        run_progress->start(*plan);
        connect(notices, &WorkerSignals::next_signal, this, &MainPresenter::progressPixel);
        connect(notices, &WorkerSignals::meas_data_signal, this, &MainPresenter::progressPoint);
    }
    running = true;
    thread_pool->start(worker);
}

void MainPresenter::stopMeasurement() {
    iv_model->setStop();
}

void MainPresenter::getResult(const ResultRecord& record, bool done) {
    result = record;
    if (setting_dict && setting_dict->auto_save != 0 && done)
        saveData();
    else
        emit unsaved_signal();
}

void MainPresenter::measurementFinished() {
    running = false;
    // The last point is on screen before the run is reported finished.
    plot_presenter->flush();
    // A pixel request that the stop overtook leaves no dialog behind.
    if (pixel_dialog_open && main_view->pixel_switch_dialog->isVisible())
        main_view->pixel_switch_dialog->reject();
    emit progress_end_signal();
    emit finish_signal();
    main_view->setMessage(QStringLiteral("Measurement finished"));
}

void MainPresenter::getDeviceAddresses() {
    emit refresh_signal();
}

void MainPresenter::plotData(const PixelRecord& data) {
    plot_presenter->updateActivePlot(data);
}

void MainPresenter::nextPixel(int pixel) {
    // A stop already asked for ends the run's wait by itself; a dialog
    // would only ask for a pixel nobody will measure.
    if (!running || iv_model->stopRequested())
        return;
    pixel_dialog_open = true;
    // However long the user takes, the run's pace stays that of measuring.
    run_progress->pause();
    main_view->showSwitchDialog(pixel);
    run_progress->resume();
    pixel_dialog_open = false;
}

void MainPresenter::progressPixel() {
    run_progress->pixelStarted();
    // The status bar names the pixel being connected, also while the pixel
    // dialog asks for it.
    showProgress();
}

void MainPresenter::progressPoint(const PixelRecord& data) {
    run_progress->pointMeasured(data.size());
    showProgress();
}

void MainPresenter::showProgress() {
    if (running && run_progress->estimateReady())
        emit progress_signal(run_progress->text(), run_progress->fraction());
}

void MainPresenter::nextPixelClicked() {
    iv_model->setSwitchClicked();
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
    FileFunctions::writeConfigFile(software, name, collectSettings().toProfile());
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
        if (!ok)
            main_view->setError(kErrorLoading);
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
    const DataExport::Outcome saved =
        DataExport::saveData(result, run, now.save_directory, now.device_name);
    const int last = saved.log.size() - 1;
    for (int i = 0; i < saved.log.size(); ++i) {
        const DataExport::LogEntry& entry = saved.log.at(i);
        // The title loses its "*" before the closing "Data saved to" entry.
        if (i == last && saved.status == DataExport::Status::Saved)
            emit saved_signal();
        if (entry.red)
            main_view->setError(entry.text);
        else
            main_view->setMessage(entry.text);
    }
    if (saved.status == DataExport::Status::FieldsMissing)
        emit finish_signal();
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
