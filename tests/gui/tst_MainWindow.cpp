// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's frame: title and its unsaved marker, icon and minimum
// size, the window state kept between runs, where a window is centred, and
// the first frame that is on screen before the first discovery holds the
// window.

#include <atomic>

#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QDir>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include "records/RunJournal.h"
#include "ModalAnswerer.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/BlueButton.h"
#include "kit/DirectoryLineEdit.h"
#include "kit/MessageText.h"
#include "kit/SaveLineEdit.h"
#include "panels/MainView.h"
#include "panels/SaveView.h"
#include "panels/SystemView.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotView.h"

using voltrace::MainWindow;

namespace {

// Where the first discovery's request goes in the first-frame test; nothing
// answers it.
const char kDiscoveryListener[] = "127.0.0.151";
constexpr quint16 kDiscoveryPort = 8889;

// Notes, on the GUI thread, which parts of a main window have been painted.
class PaintWatch : public QObject {
public:
    std::atomic<bool> window{false};
    std::atomic<bool> panels{false};
    std::atomic<bool> plot{false};

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() != QEvent::Paint || !widget ||
            !qobject_cast<MainWindow*>(widget->window()))
            return false;
        auto* main = static_cast<MainWindow*>(widget->window());
        if (widget == main)
            window = true;
        if (widget == main->main_view->system_widget)
            panels = true;
        // The plot's picture is painted by the drawing inside the plot widget.
        const QWidget* graph = main->main_view->plot_widget->getGraph();
        if (widget == graph || graph->isAncestorOf(widget))
            plot = true;
        return false;
    }
};

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { voltrace::setApplicationIdentity(); }
    void init() {
        QSettings().clear();
        QDir(voltrace::RunJournal::defaultFolder()).removeRecursively();
    }

    void frame() {
        MainWindow window;
        QCOMPARE(window.title, QStringLiteral("Corvane Voltrace 4.0.1.0"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Corvane Voltrace 4.0.1.0"));
        QCOMPARE(window.minimumSize(), QSize(1440, 960));
        QVERIFY(window.main_view);
        QCOMPARE(window.centralWidget(), window.main_view);
        QVERIFY(window.isVisible());
    }

    void title_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unsaved") << QStringList{"unsaved"}
                                 << QStringLiteral("*Corvane Voltrace 4.0.1.0");
        QTest::newRow("unsaved twice")
            << QStringList{"unsaved", "unsaved"} << QStringLiteral("*Corvane Voltrace 4.0.1.0");
        QTest::newRow("unsaved then reset")
            << QStringList{"unsaved", "reset"} << QStringLiteral("Corvane Voltrace 4.0.1.0");
        QTest::newRow("reset when clean")
            << QStringList{"reset"} << QStringLiteral("Corvane Voltrace 4.0.1.0");
    }
    void title() {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        MainWindow window;
        for (const QString& step : steps) {
            if (step == QLatin1String("unsaved")) {
                window.unsavedDataTitle();
            } else {
                window.resetTitle();
            }
        }
        QCOMPARE(window.windowTitle(), expected);
    }

    // Nothing stored: the window opens maximised.
    void firstStartMaximised() {
        MainWindow window;
        QVERIFY(window.isMaximized());
        QVERIFY(window.isVisible());
    }

    // Closed un-maximised: the next window opens at the stored position and
    // geometry; the three keys are written together.
    void stateRoundTrip() {
        QRect geometry;
        QPoint pos;
        {
            MainWindow window;
            window.showNormal();
            window.setGeometry(QRect(37, 45, 1500, 1001));
            geometry = window.geometry();
            pos = window.pos();
            window.writeWindowConfig();
        }
        QSettings settings;
        settings.beginGroup(QStringLiteral("MainWindow"));
        QCOMPARE(settings.childKeys().size(), 3);
        QCOMPARE(settings.value(QStringLiteral("maximised")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("geometry")).toRect(), geometry);
        QCOMPARE(settings.value(QStringLiteral("pos")).toPoint(), pos);
        settings.endGroup();

        MainWindow again;
        QVERIFY(!again.isMaximized());
        QVERIFY(again.isVisible());
        QCOMPARE(again.geometry(), geometry);
        QCOMPARE(again.pos(), pos);
    }

    // Closing the window stores its state.
    void closeStoresState() {
        {
            MainWindow window;
            window.showNormal();
            window.setGeometry(QRect(60, 70, 1450, 970));
            QVERIFY(window.close());
        }
        MainWindow again;
        QVERIFY(!again.isMaximized());
        QCOMPARE(again.geometry(), QRect(60, 70, 1450, 970));
    }

    // Closed maximised: opens maximised again.
    void maximisedRoundTrip() {
        {
            MainWindow window;
            QVERIFY(window.isMaximized());
            window.writeWindowConfig();
        }
        QCOMPARE(QSettings().value(QStringLiteral("MainWindow/maximised")).toBool(), true);
        MainWindow again;
        QVERIFY(again.isMaximized());
    }

    // An edited store without a geometry: the stored position is kept.
    void positionWithoutGeometry() {
        QSettings settings;
        settings.setValue(QStringLiteral("MainWindow/maximised"), false);
        settings.setValue(QStringLiteral("MainWindow/pos"), QPoint(30, 40));
        settings.sync();
        MainWindow window;
        QVERIFY(!window.isMaximized());
        QCOMPARE(window.pos(), QPoint(30, 40));
    }

    void centrePoint_data() {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("odd sizes truncate")
            << QSize(800, 600) << QSize(301, 201) << QPoint(249, 199);
        QTest::newRow("even sizes") << QSize(1920, 1080) << QSize(1440, 960) << QPoint(240, 60);
        QTest::newRow("same size") << QSize(1440, 960) << QSize(1440, 960) << QPoint(0, 0);
        QTest::newRow("larger than the screen")
            << QSize(800, 600) << QSize(1441, 961) << QPoint(-320, -180);
        QTest::newRow("half a pixel over truncates toward zero")
            << QSize(3, 3) << QSize(4, 4) << QPoint(0, 0);
    }
    void centrePoint() {
        QFETCH(QSize, available);
        QFETCH(QSize, window);
        QFETCH(QPoint, expected);
        QCOMPARE(MainWindow::centrePoint(available, window), expected);
    }

    // centreWindow uses the preferred size and the primary screen's
    // available area, not the current size.
    void centreWindowUsesSizeHint() {
        MainWindow window;
        window.showNormal();
        window.resize(1600, 1100);
        const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
        QCOMPARE(window.centreWindow(), MainWindow::centrePoint(available, window.sizeHint()));
    }

    // Stored "maximised" false without "pos": the window goes to the centre.
    void noPositionStoredCentres() {
        QSettings settings;
        settings.setValue(QStringLiteral("MainWindow/maximised"), false);
        settings.sync();
        MainWindow window;
        QVERIFY(!window.isMaximized());
        QCOMPARE(window.pos(), window.centreWindow());
    }

    // The "Log |I|" choice lives in the per-user store: applied at start,
    // written when the user changes it, read again by the next start.
    void logChoiceKept_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("nothing stored") << QVariant() << false;
        QTest::newRow("stored on") << QVariant(true) << true;
        QTest::newRow("stored off") << QVariant(false) << false;
    }
    void logChoiceKept() {
        QFETCH(QVariant, stored);
        QFETCH(bool, on);
        if (stored.isValid()) {
            QSettings().setValue(QStringLiteral("Plot/log_current"), stored);
        }
        {
            MainWindow window;
            voltrace::PlotView* plot = window.main_view->plot_widget;
            QCOMPARE(plot->log_btn->isChecked(), on);
            QCOMPARE(plot->getGraph()->logCurrent(), on);
            plot->log_btn->click();
            QCOMPARE(plot->getGraph()->logCurrent(), !on);
            QCOMPARE(QSettings().value(QStringLiteral("Plot/log_current")).toBool(), !on);
        }
        MainWindow again;
        QCOMPARE(again.main_view->plot_widget->log_btn->isChecked(), !on);
        QCOMPARE(again.main_view->plot_widget->getGraph()->logCurrent(), !on);
    }

    // The first discovery holds the GUI thread while it waits for answers, so
    // the window is painted before it starts: at the moment its request
    // reaches the network, the frame, the panels and the plot have all been
    // painted. A listener on a loopback address stands for the network.
    void firstFrameBeforeDiscovery() {
        PaintWatch watch;
        qApp->installEventFilter(&watch);
        std::atomic<bool> asked{false};
        std::atomic<bool> window_painted{false};
        std::atomic<bool> panels_painted{false};
        std::atomic<bool> plot_painted{false};
        QSemaphore listening;
        QThread* listener = QThread::create([&] {
            QUdpSocket socket;
            const bool bound =
                socket.bind(QHostAddress(QLatin1String(kDiscoveryListener)), kDiscoveryPort);
            listening.release();
            if (!bound || !socket.waitForReadyRead(30000))
                return;
            // Read at once: the GUI thread is inside discovery now.
            window_painted = watch.window.load();
            panels_painted = watch.panels.load();
            plot_painted = watch.plot.load();
            asked = true;
        });
        listener->start();
        listening.acquire();
        const QByteArray before = qgetenv("VOLTRACE_DISCOVERY_ADDRESS");
        qputenv("VOLTRACE_DISCOVERY_ADDRESS", kDiscoveryListener);
        {
            MainWindow window;
            qputenv("VOLTRACE_DISCOVERY_ADDRESS", before);
            QVERIFY(listener->wait(30000));
            QVERIFY2(asked, "the first discovery sent no request to the listener");
            QVERIFY(window_painted);
            QVERIFY(panels_painted);
            QVERIFY(plot_painted);
        }
        qApp->removeEventFilter(&watch);
        delete listener;
    }

    // At the window's minimum size the message log still shows at least
    // eight entries at once, and the newest is among them.
    void logReadableAtMinimumSize_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("minimum size") << QSize(1440, 960);
    }
    void logReadableAtMinimumSize() {
        QFETCH(QSize, size);
        MainWindow window;
        window.showNormal();
        window.resize(size);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.size(), size);
        MessageText* log = window.main_view->message_box;
        for (int i = 1; i <= 20; ++i)
            window.main_view->setMessage(QStringLiteral("Measuring pixel %1").arg(i));
        QCoreApplication::processEvents();
        const int top = log->verticalScrollBar()->value();
        const QRect viewport = log->viewport()->rect();
        int whole_lines = 0;
        QString newest_seen;
        for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
            QRectF shown = log->document()->documentLayout()->blockBoundingRect(block);
            shown.translate(0, -top);
            if (viewport.contains(shown.toAlignedRect())) {
                ++whole_lines;
                newest_seen = block.text();
            }
        }
        QVERIFY2(whole_lines >= 8, qPrintable(QStringLiteral("%1 entries in sight in %2 pixels")
                                                  .arg(whole_lines)
                                                  .arg(viewport.height())));
        QVERIFY2(newest_seen.endsWith(QStringLiteral("Measuring pixel 20")),
                 qPrintable(newest_seen));
    }

    // "Save Plot" offers the save panel's folder and label and reports the
    // file in the message log.
    void savePlotReports() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        MainWindow window;
        window.main_view->save_widget->directory_line->setText(folder.path());
        window.main_view->save_widget->device_line->setText(QStringLiteral("Cell B"));
        QString offered;
        testutil::ModalAnswerer answerer([&offered](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(files);
            offered = files->selectedFiles().value(0);
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
        });
        window.main_view->plot_widget->save_btn->click();
        const QString expected = folder.filePath(QStringLiteral("Cell B Plot.png"));
        QCOMPARE(offered, expected);
        QVERIFY(QFileInfo::exists(expected));
        const QString log = window.main_view->message_box->toPlainText();
        QVERIFY2(log.contains(QStringLiteral("Plot saved to ") + expected), qPrintable(log));
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_MainWindow.moc"
