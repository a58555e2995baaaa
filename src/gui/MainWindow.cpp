#include "gui/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSettings>

#include "Version.h"
#include "views/MainView.h"

namespace voltrace {

namespace {

const char kGroup[] = "MainWindow";
const char kMaximisedKey[] = "maximised";
const char kPosKey[] = "pos";
const char kGeometryKey[] = "geometry";
constexpr int kMinimumWidth = 1440;
constexpr int kMinimumHeight = 960;

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    main_view = new MainView();
    initUI();
}

MainWindow::~MainWindow() = default;

void MainWindow::initUI() {
    title = QStringLiteral("Corvane Voltrace ") + QString::fromLatin1(kProgramVersion);
    resetTitle();
    setWindowIcon(QIcon(QStringLiteral(":/corvane-icon")));
    setCentralWidget(main_view);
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

void MainWindow::closeEvent(QCloseEvent* event) {
    writeWindowConfig();
    event->accept();
}

void MainWindow::unsavedDataTitle() {
    setWindowTitle(QStringLiteral("*") + title);
}

void MainWindow::resetTitle() {
    setWindowTitle(title);
}

} // namespace voltrace
