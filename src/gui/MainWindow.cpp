// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>

#include "Version.h"
#include "devices/FindDevices.h"
#include "devices/PixelBoard.h"
#include "engine/IVMeasurement.h"
#include "kit/BlueButton.h"
#include "kit/Dialogs.h"
#include "panels/MainView.h"
#include "panels/RunProgressView.h"
#include "panels/SystemView.h"
#include "plot/PlotView.h"
#include "presenters/MainPresenter.h"
#include "quellin/Clock.h"
#include "quellin/SessionFactory.h"
#include "records/Defaults.h"
#include "update/UpdateCheck.h"

namespace voltrace {

namespace {

const char kGroup[] = "MainWindow";
const char kMaximisedKey[] = "maximised";
const char kPosKey[] = "pos";
const char kGeometryKey[] = "geometry";
// Choices kept for the user beside the window state (profiles keep
// measurement settings only).
const char kFastReadsKey[] = "Instrument/fast_reads";
const char kLogCurrentKey[] = "Plot/log_current";
constexpr int kMinimumWidth = 1440;
constexpr int kMinimumHeight = 960;
// The longest the first discovery waits for the window's first frame: a
// window that the desktop does not put on screen (another workspace) gets no
// frame, and discovery goes ahead without it.
constexpr int kFirstFrameWaitMs = 1000;

// Discovery, the riser query and the update check run on the GUI thread and
// hold the window for up to a second or so each; the cursor says so.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A checkable control that shows the stored choice under `key` and stores
// every change of it.
void keepInStore(QAbstractButton* control, const char* key) {
    control->setChecked(QSettings().value(QLatin1String(key), false).toBool());
    QObject::connect(control, &QAbstractButton::toggled, control,
                     [key](bool on) { QSettings().setValue(QLatin1String(key), on); });
}

// Ends `loop` once `window` has had its first frame painted: a zero-time
// timer set at the paint fires after the frame has gone to the screen.
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWidget* window, QEventLoop* loop) : loop(loop) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, loop, &QEventLoop::quit);
        }
        return false;
    }

private:
    QEventLoop* loop;
    bool painted = false;
};

} // namespace

MainWindow::MainWindow(QWidget* parent) : MainWindow(quellin::SessionFactory::system(), parent) {}

MainWindow::MainWindow(quellin::SessionFactory& sessions, QWidget* parent) : QMainWindow(parent) {
    main_view = new MainView();
    progress_view = new RunProgressView();
    thread_pool = new QThreadPool(this);
    iv_model = new IVMeasurement(sessions, this);
    iv_presenter =
        new MainPresenter(main_view, iv_model, thread_pool, quellin::Clock::system(), this);
    connectSignals();
    restoreUserChoices();
    checkForUpdates();
    initUI();
    awaitFirstFrame();
    getDeviceAddresses();
    // Runs that a crash, a kill or a power cut left behind are offered once
    // the window is up.
    QTimer::singleShot(0, iv_presenter, &MainPresenter::offerRecoveredRuns);
}

MainWindow::~MainWindow() {
    // A run still going when the window goes (the event loop ended another
    // way) is stopped and waited for, so the engine outlives its worker.
    if (iv_presenter)
        iv_presenter->stopForClose();
    if (thread_pool)
        thread_pool->waitForDone();
}

void MainWindow::connectSignals() {
    connect(iv_presenter, &MainPresenter::start_signal, this, &MainWindow::measurementStarted);
    connect(iv_presenter, &MainPresenter::finish_signal, this, &MainWindow::measurementFinished);
    connect(iv_presenter, &MainPresenter::unsaved_signal, this, &MainWindow::unsavedDataTitle);
    connect(iv_presenter, &MainPresenter::saved_signal, this, &MainWindow::resetTitle);
    connect(iv_presenter, &MainPresenter::refresh_signal, this, &MainWindow::getDeviceAddresses);
    connect(iv_presenter, &MainPresenter::riser_signal, this, &MainWindow::getRiserID);
    connect(iv_presenter, &MainPresenter::progress_signal, progress_view,
            &RunProgressView::showProgress);
    connect(iv_presenter, &MainPresenter::progress_end_signal, progress_view,
            &RunProgressView::hideProgress);
}

void MainWindow::restoreUserChoices() {
    keepInStore(main_view->system_widget->fast_reads_check, kFastReadsKey);
    keepInStore(main_view->plot_widget->log_btn, kLogCurrentKey);
}

void MainWindow::checkForUpdates() {
    BusyCursor busy;
    const UpdateCheck::Outcome outcome =
        UpdateCheck::check(Defaults::updateUrl(), QString::fromLatin1(kProgramVersion));
    switch (outcome.result) {
    case UpdateCheck::Result::Available:
        main_view->updateAvailable(outcome.version);
        break;
    case UpdateCheck::Result::Failed:
        main_view->updateError(outcome.detail);
        break;
    case UpdateCheck::Result::UpToDate:
        break;
    }
}

void MainWindow::awaitFirstFrame() {
    if (!isVisible())
        return;
    QEventLoop loop;
    FirstFrameWatch watch(this, &loop);
    QTimer::singleShot(kFirstFrameWaitMs, &loop, &QEventLoop::quit);
    // Only the window system's own events (expose, paint) are handled here: a
    // click on a panel waits until the window is fully built.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::measurementStarted() {
    iv_presenter->setEnabled(false);
}

void MainWindow::measurementFinished() {
    iv_presenter->setEnabled(true);
}

void MainWindow::getDeviceAddresses() {
    BusyCursor busy;
    const DiscoveryResult found = findDevices();
    iv_presenter->setDeviceAddresses(found.devices, found.failed);
}

void MainWindow::getRiserID(const QString& address) {
    BusyCursor busy;
    iv_presenter->setRiserID(PixelBoard::queryRiserID(address));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool ask = false;
    QString question_title;
    QString question;
    if (windowTitle().startsWith(QLatin1Char('*'))) {
        ask = true;
        question_title = QStringLiteral("Unsaved Data");
        question = QStringLiteral("There is unsaved data, close anyway?");
    } else if (thread_pool->activeThreadCount() > 0) {
        ask = true;
        question_title = QStringLiteral("Close?");
        question = QStringLiteral("Measurement is still running, close anyway?");
    }
    if (!ask) {
        writeWindowConfig();
        event->accept();
        return;
    }
    if (!Dialogs::askYesNo(this, question_title, question)) {
        event->ignore();
        return;
    }
    closeSequence();
    event->accept();
}

void MainWindow::closeSequence() {
    writeWindowConfig();
    // Its end then enables, discovers and saves nothing: the window is going.
    iv_presenter->stopForClose();
    // The engine ends its run soon after the stop request, also while it
    // waits for a pixel change, so this wait is short.
    thread_pool->waitForDone();
    // The user chose to close over the unsaved or running measurement: its
    // journal goes with it.
    iv_presenter->discardJournal();
}

void MainWindow::initUI() {
    title = QStringLiteral("Corvane Voltrace ") + QString::fromLatin1(kProgramVersion);
    resetTitle();
    setWindowIcon(QIcon(QStringLiteral(":/corvane-icon")));
    setCentralWidget(main_view);
    statusBar()->addPermanentWidget(progress_view);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    readWindowConfig();
}

QPoint MainWindow::centrePoint(const QSize& available, const QSize& window) {
    // Halves are taken before the difference, as fractions, and only the
    // result is cut to whole pixels (toward zero, also when negative).
    const double x = available.width() / 2.0 - window.width() / 2.0;
    const double y = available.height() / 2.0 - window.height() / 2.0;
    return QPoint(static_cast<int>(x), static_cast<int>(y));
}

QPoint MainWindow::centreWindow() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize();
    return centrePoint(available, sizeHint());
}

void MainWindow::writeWindowConfig() {
    QSettings settings;
    settings.beginGroup(QLatin1String(kGroup));
    settings.setValue(QLatin1String(kMaximisedKey), isMaximized());
    settings.setValue(QLatin1String(kPosKey), pos());
    settings.setValue(QLatin1String(kGeometryKey), geometry());
    settings.endGroup();
}

void MainWindow::readWindowConfig() {
    QSettings settings;
    settings.beginGroup(QLatin1String(kGroup));
    if (settings.value(QLatin1String(kMaximisedKey), true).toBool()) {
        showMaximized();
    } else {
        const QVariant stored_pos = settings.value(QLatin1String(kPosKey));
        move(stored_pos.isValid() ? stored_pos.toPoint() : centreWindow());
        // The three keys are written together; an edited store without a
        // geometry keeps the position and the window's own size.
        const QVariant stored_geometry = settings.value(QLatin1String(kGeometryKey));
        if (stored_geometry.isValid()) {
            setGeometry(stored_geometry.toRect());
        }
        show();
    }
    settings.endGroup();
}

void MainWindow::unsavedDataTitle() {
    setWindowTitle(QStringLiteral("*") + title);
}

void MainWindow::resetTitle() {
    setWindowTitle(title);
}

} // namespace voltrace
