// SPDX-License-Identifier: GPL-3.0-or-later
// The whole window's runs against the simulated instrument over TCP and UDP
// on 127.0.0.101: runs from Start with the log, the live curves, the status
// bar and the files they leave; Abort; a Start refused by the save-field
// check; manual switching with its pixel dialog; the close decision. Every
// dialog is answered by the test; one nobody expected gets Escape and fails
// the test. The window around the runs (profiles, discovery, the riser
// board, the update notice) is tested in tst_WindowSetUp.cpp.

#include <memory>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>
#include <QtTest>

#include "ModalAnswerer.h"
#include "WindowHelpers.h"
#include "engine/RunProgress.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/BlueButton.h"
#include "kit/DirectoryLineEdit.h"
#include "kit/GreenButton.h"
#include "kit/MessageText.h"
#include "kit/MinOneSpinBox.h"
#include "kit/OSRComboBox.h"
#include "kit/RangeComboBox.h"
#include "kit/RedButton.h"
#include "kit/Resources.h"
#include "kit/SaveLineEdit.h"
#include "kit/VoltSpinBox.h"
#include "panels/ControlView.h"
#include "panels/DeviceView.h"
#include "panels/MainView.h"
#include "panels/RunProgressView.h"
#include "panels/SaveView.h"
#include "panels/SecondaryView.h"
#include "panels/SettingsView.h"
#include "panels/SystemView.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotLegend.h"
#include "plot/PlotView.h"
#include "presenters/MainPresenter.h"
#include "presenters/PlotPresenter.h"
#include "records/FileFunctions.h"
#include "records/RunJournal.h"
#include "sim/Simulator.h"

using testutil::ModalAnswerer;

using voltrace::MainPresenter;
using voltrace::MainView;
using voltrace::MainWindow;
using voltrace::PlotPresenter;

namespace {

const QString kAddress = QStringLiteral("127.0.0.101");
} // namespace

class WindowRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fullRun_data();
    void fullRun();
    void manualSecondary();
    void progressInStatusBar_data();
    void progressInStatusBar();
    void abortKeepsPartialRecord();
    void abortWhileAskingForPixel();
    void refusedStartKeepsLastRun();
    void closeDecision_data();
    void closeDecision();
    void closeWhileWaitingForPixel();

private:
    std::unique_ptr<MainWindow> makeWindow();
    // Starts a sweep long enough to be stopped in the middle and waits for
    // its first points on screen; by hand over one pixel unless automated
    // pixels are given.
    void startLongRun(MainWindow& window, const QVector<int>& automated = {});

    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> data_dir;
};

void WindowRunTest::initTestCase() {
    voltrace::setApplicationIdentity();
    simulator = windowSimulator(kAddress);
    QVERIFY2(simulator->start(), qPrintable(simulator->errorString()));
}

void WindowRunTest::init() {
    QSettings().clear();
    preferFastReads();
    // A window that goes without its close question leaves its unsaved run
    // in a journal, as a crash would; the next test starts without it.
    QDir(voltrace::RunJournal::defaultFolder()).removeRecursively();
    simulator->setRiser(true, 70);
    simulator->clearTranscript();
    answerer = std::make_unique<ModalAnswerer>();
    data_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(data_dir->isValid());
}

void WindowRunTest::cleanup() {
    const QString unexpected = unexpectedDialogs(answerer);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

std::unique_ptr<MainWindow> WindowRunTest::makeWindow() {
    return makeFoundWindow(kAddress);
}

void WindowRunTest::startLongRun(MainWindow& window, const QVector<int>& automated) {
    MainView* v = window.main_view;
    setSweep(v, 0.0, 10.0, 0.001);
    // One pixel connected by hand: no board to reset, and no pixel dialog.
    if (automated.isEmpty())
        setManual(v, 1);
    else
        setAutomated(v, automated);
    setSaving(v, true, data_dir->path(), QStringLiteral("Dev"));
    QVERIFY(v->control_widget->start_btn->isEnabled());
    v->control_widget->start_btn->click();
    DoubleYPlot* plot = v->plot_widget->getGraph();
    const PlotPresenter* pp = window.iv_presenter->plotPresenter();
    QTRY_VERIFY_WITH_TIMEOUT(!pp->primaryCurves().isEmpty() &&
                                 plot->curveX(pp->primaryCurves().first()).size() >= 3,
                             kRunTimeoutMs);
    QVERIFY(window.thread_pool->activeThreadCount() > 0);
}

// A run from Start over automated pixels: the log in its order, one curve and
// one legend entry per pixel in measuring order with its own hue, and the
// files; the title is marked only when the data stay unsaved.
void WindowRunTest::fullRun_data() {
    QTest::addColumn<bool>("auto_save");
    QTest::addColumn<QVector<int>>("pixels");
    QTest::newRow("auto save on") << true << QVector<int>{1, 3, 5};
    QTest::newRow("auto save off") << false << QVector<int>{7};
}

void WindowRunTest::fullRun() {
    QFETCH(bool, auto_save);
    QFETCH(QVector<int>, pixels);
    auto window = makeWindow();
    MainView* v = window->main_view;
    QCOMPARE(v->system_widget->address_box->currentText(), kAddress);
    setSweep(v, 0.0, 0.5, 0.25);
    setAutomated(v, pixels);
    setSaving(v, auto_save, data_dir->path(), QStringLiteral("Dev"));
    QStringList titles;
    connect(window.get(), &QWidget::windowTitleChanged,
            [&titles](const QString& t) { titles << t; });
    const int before = logEntries(v).size();

    runToEnd(*window);

    const QList<Entry> entries = logEntries(v).mid(before);
    QStringList texts;
    for (const Entry& e : entries) {
        texts << e.text;
        QCOMPARE(e.colour, kPlain); // nothing went wrong
    }
    const int started = texts.indexOf(QStringLiteral("Starting measurement"));
    const int finished = texts.indexOf(QStringLiteral("Measurement finished"));
    QCOMPARE(started, 0);
    // The run reads fast (the test's choice), which the log says next.
    const int engine_from = texts.indexOf(QStringLiteral("Fast reads on")) + 1;
    QCOMPARE(engine_from, started + 2);
    QCOMPARE(finished, texts.size() - 1);
    const QString saved_text = QStringLiteral("Data saved to ") + data_dir->path();
    const int saved = texts.indexOf(saved_text);
    if (auto_save) {
        // The engine's messages lie between the start and the save.
        QVERIFY2(saved > engine_from, qPrintable(texts.join(QLatin1Char('|'))));
        QCOMPARE(saved, finished - 1);
    } else {
        QCOMPARE(saved, -1);
        QVERIFY(finished > engine_from);
    }

    const PlotPresenter* pp = window->iv_presenter->plotPresenter();
    DoubleYPlot* plot = v->plot_widget->getGraph();
    const int n = pixels.size();
    QCOMPARE(pp->primaryCurves().size(), n);
    QVERIFY(pp->secondaryCurves().isEmpty());
    QStringList names;
    for (int k = 0; k < n; ++k) {
        const int id = pp->primaryCurves().at(k);
        const QString name = QStringLiteral("Pixel ") + QString::number(pixels.at(k));
        names << name;
        QCOMPARE(plot->curveName(id), name);
        QCOMPARE(plot->curvePen(id).color(), PlotPresenter::curveColour(k, n));
        QCOMPARE(plot->curvePen(id).style(), Qt::SolidLine);
        QCOMPARE(plot->curvePen(id).widthF(), 2.0);
        QCOMPARE(plot->curveAxis(id), DoubleYPlot::YAxis::Primary);
        // The last point is on screen by the time the run is reported finished.
        const QVector<double> x = plot->curveX(id);
        QCOMPARE(x.size(), 3);
        QVERIFY(qAbs(x.last() - 0.5) < 1e-9);
        QCOMPARE(plot->curveY(id).size(), 3);
    }
    for (int k = 0; k < n; ++k)
        for (int j = k + 1; j < n; ++j)
            QVERIFY(PlotPresenter::curveColour(k, n) != PlotPresenter::curveColour(j, n));
    QCOMPARE(v->plot_widget->getLegend()->labels(), names);

    for (int pixel : pixels) {
        // Heading and three points.
        QCOMPARE(lineCount(pixelFile(data_dir->path(), QStringLiteral("Dev"), pixel)),
                 auto_save ? 4 : -1);
    }
    QCOMPARE(
        QFile::exists(QDir(data_dir->path()).filePath(QStringLiteral("Settings/Dev Settings.csv"))),
        auto_save);
    for (const QString& t : titles)
        QVERIFY2(auto_save ? !t.startsWith(QLatin1Char('*')) : true, qPrintable(t));
    QCOMPARE(window->windowTitle().startsWith(QLatin1Char('*')), !auto_save);
    QVERIFY(v->control_widget->start_btn->isEnabled());
    QVERIFY(v->system_widget->isEnabled());
    // The remembered address is selected again by the discovery after the run.
    QCOMPARE(v->system_widget->address_box->currentText(), kAddress);
}

// Manual switching with the second source measuring: the dialog names each
// pixel, stays application-modal, and OK, Escape and its close button all
// let the run go on; the secondary curves are dashed on the right axis in
// the pixel's colour, with no legend entry of their own.
void WindowRunTest::manualSecondary() {
    simulator->setRiser(false, 0);
    auto window = makeWindow();
    MainView* v = window->main_view;
    QCOMPARE(v->device_widget->switch_box->currentIndex(), 1);
    setSweep(v, 0.0, 0.5, 0.25);
    setManual(v, 3);
    v->secondary_widget->smu_2_on->setChecked(true);
    v->secondary_widget->measure_2_on->setChecked(true);
    v->secondary_widget->volt_2_spin->setValue(0.2);
    setSaving(v, true, data_dir->path(), QStringLiteral("Man"));
    answerer->expect(
        {ModalAnswerer::clickOk, ModalAnswerer::pressEscape, ModalAnswerer::closeWindow});

    runToEnd(*window);

    const QList<ModalAnswerer::Shown>& shown = answerer->shown();
    QCOMPARE(shown.size(), 3);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(shown[k].class_name, QStringLiteral("QMessageBox"));
        QCOMPARE(shown[k].title, QStringLiteral("Change Pixel"));
        QCOMPARE(shown[k].text, QStringLiteral("Connect to pixel ") + QString::number(k + 1));
        QCOMPARE(shown[k].modality, Qt::ApplicationModal);
    }
    QVERIFY(!v->pixel_switch_dialog->isVisible());

    const PlotPresenter* pp = window->iv_presenter->plotPresenter();
    DoubleYPlot* plot = v->plot_widget->getGraph();
    QCOMPARE(pp->primaryCurves().size(), 3);
    QCOMPARE(pp->secondaryCurves().size(), 3);
    for (int k = 0; k < 3; ++k) {
        const int primary = pp->primaryCurves().at(k);
        const int secondary = pp->secondaryCurves().at(k);
        const QString name = QStringLiteral("Pixel ") + QString::number(k + 1);
        QCOMPARE(plot->curveName(secondary), name + QStringLiteral(" Second"));
        QCOMPARE(plot->curveAxis(secondary), DoubleYPlot::YAxis::Secondary);
        QCOMPARE(plot->curvePen(secondary).style(), Qt::DashLine);
        QCOMPARE(plot->curvePen(secondary).color(), plot->curvePen(primary).color());
        QCOMPARE(plot->curvePen(secondary).color(), PlotPresenter::curveColour(k, 3));
        // Every pixel was measured, whichever way its dialog was closed.
        QCOMPARE(plot->curveX(primary).size(), 3);
        QCOMPARE(plot->curveY(secondary).size(), 3);
        // Three columns in every file.
        const QByteArray csv = fileBytes(pixelFile(data_dir->path(), QStringLiteral("Man"), k + 1));
        QCOMPARE(csv.count('\n'), 4);
        QCOMPARE(csv.left(csv.indexOf('\n')).count(','), 2);
    }
    QCOMPARE(v->plot_widget->getLegend()->labels(), (QStringList{"Pixel 1", "Pixel 2", "Pixel 3"}));
    QVERIFY(!window->windowTitle().startsWith(QLatin1Char('*')));
    // After a run the second-source panel can be set again.
    QVERIFY(v->secondary_widget->isEnabled());
}

// The status bar follows the run: pixel and point counts of the plan and the
// time left, shown from the third point on, the bar filling with the run's
// points, and nothing once the run is over. The pixel dialog's time is not
// measuring time.
void WindowRunTest::progressInStatusBar_data() {
    QTest::addColumn<bool>("manual");
    QTest::newRow("automated pixels") << false;
    QTest::newRow("pixels by hand") << true;
}

void WindowRunTest::progressInStatusBar() {
    QFETCH(bool, manual);
    if (manual)
        simulator->setRiser(false, 0);
    // In the program's look, where the bar's own text would be white.
    voltrace::initResources();
    QFile sheet(QStringLiteral(":/corvane-stylesheet"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
    const std::shared_ptr<void> plain_again(nullptr, [](void*) { qApp->setStyleSheet({}); });
    auto window = makeWindow();
    MainView* v = window->main_view;
    voltrace::RunProgressView* view = window->progress_view;
    QCOMPARE(view->parentWidget(), window->statusBar());
    QVERIFY(!view->isVisible());
    setSweep(v, 0.0, 1.0, 0.25);
    if (manual)
        setManual(v, 2);
    else
        setAutomated(v, {3, 8});
    setSaving(v, false, data_dir->path(), QStringLiteral("Dev"));

    // While the pixel dialog is open: whether the pace is paused, and the
    // status bar's line.
    QList<bool> paused_while_asking;
    QStringList line_while_asking;
    const auto answerPaused = [&](QWidget* dialog) {
        paused_while_asking << window->iv_presenter->runProgress().paused();
        line_while_asking << (window->progress_view->isVisible()
                                  ? window->progress_view->progress_label->text()
                                  : QString());
        ModalAnswerer::clickOk(dialog);
    };
    if (manual)
        answerer->expect({answerPaused, answerPaused});

    struct Seen {
        QString text;
        bool visible;
        QString label;
        int bar;
        int bar_max;
        bool chunk_drawn;
    };
    QList<Seen> seen;
    // After the window's own connection: the status bar has been updated.
    connect(window->iv_presenter, &MainPresenter::progress_signal,
            [&seen, view](const QString& text, double) {
                const QImage bar = view->progress_bar->grab().toImage();
                bool blue = false;
                for (int x = 0; x < bar.width() && !blue; ++x)
                    blue = bar.pixelColor(x, bar.height() / 2) == QColor(0x41, 0x8F, 0xDE);
                seen.append({text, view->isVisible(), view->progress_label->text(),
                             view->progress_bar->value(), view->progress_bar->maximum(), blue});
            });

    runToEnd(*window);

    // From the third point of pixel 1 on; pixel 2 is named as soon as it
    // starts, before its first point.
    const QString dot(QChar(0x00B7));
    QStringList expected;
    QList<int> done;
    for (int pixel = 1; pixel <= 2; ++pixel)
        for (int point = pixel == 1 ? voltrace::RunProgress::kPointsBeforeEstimate : 0; point <= 5;
             ++point) {
            expected << QStringLiteral("Pixel %1 of 2 %2 point %3 of 5 %2 ")
                            .arg(pixel)
                            .arg(dot)
                            .arg(point);
            done << (pixel - 1) * 5 + point;
        }
    QCOMPARE(seen.size(), expected.size());
    const QRegularExpression time_left(QStringLiteral("^about \\d+ (s|min) left$"));
    for (int k = 0; k < seen.size(); ++k) {
        const Seen& s = seen.at(k);
        QVERIFY2(s.text.startsWith(expected.at(k)), qPrintable(s.text));
        QVERIFY2(time_left.match(s.text.mid(expected.at(k).size())).hasMatch(), qPrintable(s.text));
        QVERIFY(s.visible);
        QCOMPARE(s.label, s.text);
        // The bar counts the run's points: 10 in all.
        QCOMPARE(s.bar, s.bar_max * done.at(k) / 10);
        if (done.at(k) > 0)
            QVERIFY(s.chunk_drawn);
    }
    QVERIFY(!view->isVisible());
    if (manual) {
        QCOMPARE(paused_while_asking, (QList<bool>{true, true}));
        // Nothing to tell before the first pixel's points; the second
        // pixel's dialog has the line for it.
        QCOMPARE(line_while_asking.first(), QString());
        QVERIFY2(line_while_asking.last().startsWith(expected.at(done.indexOf(5) + 1)),
                 qPrintable(line_while_asking.last()));
    } else {
        QVERIFY(paused_while_asking.isEmpty());
    }
    QVERIFY(!window->iv_presenter->runProgress().paused());
}

// Abort in the middle of a sweep: the instrument is switched off after the
// last reading, the partial record stays for Save Data, which numbers the
// names when they are taken.
void WindowRunTest::abortKeepsPartialRecord() {
    auto window = makeWindow();
    MainView* v = window->main_view;
    // A stop during the last pixel's sweep ends the run as done; the first of
    // two is stopped, so the run is not done.
    startLongRun(*window, {1, 2});
    v->control_widget->stop_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(logHas(v, QStringLiteral("Measurement finished")), kRunTimeoutMs);

    const QStringList commands = simulator->commands();
    int last_reading = -1;
    for (int i = 0; i < commands.size(); ++i)
        if (commands[i].contains(QStringLiteral("oneshot")) ||
            commands[i].contains(QStringLiteral("measurei")))
            last_reading = i;
    QVERIFY(last_reading >= 0);
    const QStringList after = commands.mid(last_reading + 1);
    QVERIFY2(!after.filter(QStringLiteral("smu1 set enabled")).isEmpty(),
             qPrintable(after.join(QLatin1Char('|'))));
    QVERIFY(!simulator->channel(0).enabled);
    QCOMPARE(simulator->channel(0).voltage, 0.0);

    // Not done, so not saved, whatever auto save says.
    QVERIFY(window->windowTitle().startsWith(QLatin1Char('*')));
    QVERIFY(!logHas(v, QStringLiteral("Data saved to ") + data_dir->path()));
    const voltrace::ResultRecord& result = window->iv_presenter->result;
    QVERIFY(!result.isEmpty());
    const int first_pixel = result.pixels().first();
    const int points = result.value(first_pixel).size();
    QVERIFY(points >= 3);
    QVERIFY(points < 10001);

    v->save_widget->save_data_btn->click();
    QCOMPARE(logTexts(v).last(), QStringLiteral("Data saved to ") + data_dir->path());
    QVERIFY(!window->windowTitle().startsWith(QLatin1Char('*')));
    QCOMPARE(lineCount(pixelFile(data_dir->path(), QStringLiteral("Dev"), first_pixel)),
             points + 1);
    v->save_widget->save_data_btn->click();
    QCOMPARE(lineCount(pixelFile(data_dir->path(), QStringLiteral("Dev"), first_pixel,
                                 QStringLiteral(" (2)"))),
             points + 1);
    QVERIFY(QFile::exists(
        QDir(data_dir->path()).filePath(QStringLiteral("Settings/Dev Settings (2).csv"))));
}

// Abort while the pixel dialog is open: the run ends without the user
// closing the dialog, and the program closes it; no further pixel is asked.
void WindowRunTest::abortWhileAskingForPixel() {
    simulator->setRiser(false, 0);
    auto window = makeWindow();
    MainView* v = window->main_view;
    setSweep(v, 0.0, 0.5, 0.25);
    setManual(v, 3);
    setSaving(v, true, data_dir->path(), QStringLiteral("Man"));
    answerer->expect({[v](QWidget*) { v->control_widget->stop_btn->click(); }});
    v->control_widget->start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(logHas(v, QStringLiteral("Measurement finished")), kRunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!v->pixel_switch_dialog->isVisible(), 10000);
    QCOMPARE(answerer->shown().size(), 1);
    QCOMPARE(answerer->shown().first().text, QStringLiteral("Connect to pixel 1"));
    QCOMPARE(window->thread_pool->activeThreadCount(), 0);
    // Nothing was measured, so nothing is unsaved.
    QVERIFY(!window->windowTitle().startsWith(QLatin1Char('*')));
    QVERIFY(v->control_widget->start_btn->isEnabled());
    QVERIFY(!simulator->channel(0).enabled);
}

// A Start refused for an empty device label loses nothing: record, curves,
// title and "Last Used" stay, and Save Data still saves the last run.
void WindowRunTest::refusedStartKeepsLastRun() {
    auto window = makeWindow();
    MainView* v = window->main_view;
    setSweep(v, 0.0, 0.5, 0.25);
    setAutomated(v, {4});
    setSaving(v, false, data_dir->path(), QStringLiteral("Old"));
    runToEnd(*window);
    QVERIFY(window->windowTitle().startsWith(QLatin1Char('*')));
    const QVector<int> curves = window->iv_presenter->plotPresenter()->primaryCurves();
    QCOMPARE(curves.size(), 1);
    const QByteArray last_used = fileBytes(profilePath(QStringLiteral("Last Used")));
    QVERIFY(!last_used.isEmpty());

    setSweep(v, 0.0, 0.5, 0.1);
    setSaving(v, true, data_dir->path(), QString());
    // Starting over unsaved data is asked first; the refusal that follows
    // still loses nothing.
    answerer->expect({ModalAnswerer::clickYes});
    v->control_widget->start_btn->click();

    const QList<Entry> entries = logEntries(v);
    QCOMPARE(entries.last().text, QStringLiteral("No device label entered"));
    QCOMPARE(entries.last().colour, kRed);
    QCOMPARE(countOf(logTexts(v), QStringLiteral("Starting measurement")), 1);
    QVERIFY(v->control_widget->start_btn->isEnabled());
    QVERIFY(v->system_widget->isEnabled());
    QVERIFY(v->settings_widget->isEnabled());
    QVERIFY(v->save_widget->isEnabled());
    QCOMPARE(fileBytes(profilePath(QStringLiteral("Last Used"))), last_used);
    QCOMPARE(window->iv_presenter->plotPresenter()->primaryCurves(), curves);
    QCOMPARE(v->plot_widget->getGraph()->curveX(curves.first()).size(), 3);
    QVERIFY(window->windowTitle().startsWith(QLatin1Char('*')));

    v->save_widget->device_line->setText(QStringLiteral("Old"));
    v->save_widget->save_data_btn->click();
    QCOMPARE(logTexts(v).last(), QStringLiteral("Data saved to ") + data_dir->path());
    QCOMPARE(lineCount(pixelFile(data_dir->path(), QStringLiteral("Old"), 4)), 4);
    QVERIFY(!window->windowTitle().startsWith(QLatin1Char('*')));
}

// The close decision, row by row; the window state is stored only by a
// close that happens.
void WindowRunTest::closeDecision_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<bool>("closes");
    QTest::newRow("clean idle: at once") << "idle"
                                         << ""
                                         << "" << true;
    QTest::newRow("unsaved, No") << "unsaved"
                                 << "no"
                                 << "Unsaved Data" << false;
    QTest::newRow("unsaved, Escape") << "unsaved"
                                     << "escape"
                                     << "Unsaved Data" << false;
    QTest::newRow("unsaved, Yes") << "unsaved"
                                  << "yes"
                                  << "Unsaved Data" << true;
    QTest::newRow("running, Escape") << "running"
                                     << "escape"
                                     << "Close?" << false;
    QTest::newRow("running, No") << "running"
                                 << "no"
                                 << "Close?" << false;
    QTest::newRow("running, Yes") << "running"
                                  << "yes"
                                  << "Close?" << true;
    QTest::newRow("running and unsaved, Yes") << "running unsaved"
                                              << "yes"
                                              << "Unsaved Data" << true;
}

void WindowRunTest::closeDecision() {
    QFETCH(QString, state);
    QFETCH(QString, answer);
    QFETCH(QString, question);
    QFETCH(bool, closes);
    auto window = makeWindow();
    QSettings().clear();
    if (state.contains(QLatin1String("running")))
        startLongRun(*window);
    if (state.contains(QLatin1String("unsaved")))
        window->unsavedDataTitle();
    if (answer == QLatin1String("yes"))
        answerer->expect({ModalAnswerer::clickYes});
    else if (answer == QLatin1String("no"))
        answerer->expect({ModalAnswerer::clickNo});
    else if (answer == QLatin1String("escape"))
        answerer->expect({ModalAnswerer::pressEscape});

    QCOMPARE(window->close(), closes);

    QCOMPARE(answerer->shown().size(), question.isEmpty() ? 0 : 1);
    if (!question.isEmpty()) {
        QCOMPARE(answerer->shown().first().title, question);
        QCOMPARE(answerer->shown().first().text,
                 question == QLatin1String("Close?")
                     ? QStringLiteral("Measurement is still running, close anyway?")
                     : QStringLiteral("There is unsaved data, close anyway?"));
    }
    QCOMPARE(window->isVisible(), !closes);
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    QStringList keys = settings.childKeys();
    keys.sort();
    QCOMPARE(keys, closes ? (QStringList{"geometry", "maximised", "pos"}) : QStringList());
    settings.endGroup();
    if (state.contains(QLatin1String("running"))) {
        if (closes) {
            // The close waited for the worker, which switched the output off.
            QCOMPARE(window->thread_pool->activeThreadCount(), 0);
            QVERIFY(!simulator->channel(0).enabled);
        } else {
            QVERIFY(window->thread_pool->activeThreadCount() > 0);
            window->iv_presenter->stopMeasurement();
        }
        QTRY_VERIFY_WITH_TIMEOUT(logHas(window->main_view, QStringLiteral("Measurement finished")),
                                 kRunTimeoutMs);
    }
}

// A close while the run waits for the user to change the pixel ends at once:
// the stop ends the wait and no pixel dialog stays open.
void WindowRunTest::closeWhileWaitingForPixel() {
    simulator->setRiser(false, 0);
    auto window = makeWindow();
    MainView* v = window->main_view;
    setSweep(v, 0.0, 0.5, 0.25);
    setManual(v, 3);
    setSaving(v, false, data_dir->path(), QStringLiteral("Man"));
    QElapsedTimer elapsed;
    bool closed = false;
    MainWindow* w = window.get();
    // The first pixel is connected; while the second is asked for, the user
    // closes the window and confirms.
    answerer->expect({ModalAnswerer::clickOk,
                      // Outside the answer, as a person would: the close
                      // asks its own question, which the answerer takes.
                      [w, &closed, &elapsed](QWidget*) {
                          QTimer::singleShot(0, w, [w, &closed, &elapsed] {
                              elapsed.start();
                              closed = w->close();
                          });
                      },
                      ModalAnswerer::clickYes});
    v->control_widget->start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(closed, kRunTimeoutMs);
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(window->thread_pool->activeThreadCount(), 0);
    QCOMPARE(answerer->shown().at(1).text, QStringLiteral("Connect to pixel 2"));
    QCOMPARE(answerer->shown().at(2).title, QStringLiteral("Close?"));
    QTRY_VERIFY_WITH_TIMEOUT(!v->pixel_switch_dialog->isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(logHas(v, QStringLiteral("Measurement finished")), 10000);
    QCOMPARE(answerer->shown().size(), 3);
}

QTEST_MAIN(WindowRunTest)
#include "tst_WindowRun.moc"
