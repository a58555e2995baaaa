// SPDX-License-Identifier: GPL-3.0-or-later
// The solar-cell figures in the whole window, against the simulated
// instrument on 127.0.0.213 (its pixels 8, 9 and 10 are lit cells, 1 and 2
// resistors): the table filled pixel by pixel with the figures of the
// run's records, the best row and the spread rows, the maximum power points
// on the plot, the table worked out anew when the area changes, the summary
// file beside the data files (from the automatic save, Save Data and a
// recovered run's save), and the cell's section of the profiles.

#include <algorithm>
#include <cmath>
#include <memory>

#include <QDoubleSpinBox>
#include <QFile>
#include <QPointF>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "ModalAnswerer.h"
#include "WindowHelpers.h"
#include "engine/CellFigures.h"
#include "engine/FiguresSummary.h"
#include "records/MeasurementRecords.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/BlueButton.h"
#include "panels/FiguresTable.h"
#include "panels/FiguresView.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotView.h"
#include "presenters/FiguresPresenter.h"
#include "presenters/MainPresenter.h"
#include "presenters/PlotPresenter.h"
#include "records/FileFunctions.h"
#include "records/RunJournal.h"

using testutil::ModalAnswerer;
using voltrace::CellConditions;
using voltrace::FiguresPresenter;
using voltrace::FiguresSummary;
using voltrace::FiguresTable;
using voltrace::LegFigures;
using voltrace::MainView;
using voltrace::MainWindow;
using voltrace::PixelFigures;

Q_DECLARE_METATYPE(QVector<int>)

namespace {

const QString kAddress = QStringLiteral("127.0.0.213");
const QString kLabel = QStringLiteral("Cell");
const QVector<int> kCells = {8, 9, 10};

const char kFiveSections[] = "[SYSTEM]\nprimary_smu_no = 0\ni_range = 1\nosr = 0\n\n"
                             "[MEASUREMENT]\nstart_v = 0.0\nend_v = 1.0\ninc_v = 0.1\n"
                             "settle_time = 0.0\nhysteresis = 0\n\n"
                             "[SECONDARY]\nsecondary_smu = False\nsecond_v = 0.0\n"
                             "second_i = False\nsecond_i_range = 0\nsecond_osr = 5\n\n"
                             "[DEVICE]\nswitching = 0\npixel_list = [8, 9]\n\n"
                             "[SAVING]\nauto_save = 0\nsave_directory = saved\n"
                             "device_name = Old Cell\n\n";

// The rows the table should show for these figures: the summary's display
// texts in the table's columns, then the mean and deviation rows of each
// direction that two pixels or more have figures for.
struct Expected {
    QVector<QStringList> pixel_rows;
    QVector<QStringList> spread_rows;
    int best = -1;
};

Expected expectedTable(const QVector<PixelFigures>& figures, const CellConditions& cell,
                       const QStringList& columns) {
    const QStringList header = FiguresSummary::header();
    const auto pick = [&](const QStringList& full) {
        QStringList cells;
        for (const QString& column : columns)
            cells.append(full.value(header.indexOf(column)));
        return cells;
    };
    Expected out;
    bool any_pce = false;
    for (const PixelFigures& pixel : figures)
        for (const LegFigures& leg : pixel.legs)
            any_pce = any_pce || leg.pce;
    double best_value = 0.0;
    for (const PixelFigures& pixel : figures) {
        for (const LegFigures& leg : pixel.legs) {
            const std::optional<double> value = any_pce ? leg.pce : leg.pmax;
            if (value && (out.best < 0 || *value > best_value)) {
                out.best = out.pixel_rows.size();
                best_value = *value;
            }
            out.pixel_rows.append(pick(FiguresSummary::displayRow(pixel.pixel, leg, cell)));
        }
    }
    for (const auto direction :
         {voltrace::SweepDirection::Forward, voltrace::SweepDirection::Reverse}) {
        int count = 0;
        for (const PixelFigures& pixel : figures)
            for (const LegFigures& leg : pixel.legs)
                count += leg.direction == direction && leg.hasAny() ? 1 : 0;
        if (count < 2)
            continue;
        const auto spreads = FiguresSummary::spreads(figures, direction);
        QStringList mean = {QStringLiteral("Mean")};
        QStringList deviation = {QStringLiteral("Std dev")};
        const QString sweep = direction == voltrace::SweepDirection::Forward
                                  ? QStringLiteral("forward")
                                  : QStringLiteral("reverse");
        mean << sweep;
        deviation << sweep;
        for (int c = 2; c < header.size(); ++c) {
            const int k = c - 2;
            mean << (k < spreads.size() && spreads[k].mean
                         ? FiguresSummary::displayNumber(c, *spreads[k].mean)
                         : QString());
            deviation << (k < spreads.size() && spreads[k].deviation
                              ? FiguresSummary::displayNumber(c, *spreads[k].deviation)
                              : QString());
        }
        out.spread_rows << pick(mean) << pick(deviation);
    }
    return out;
}

QStringList tableRow(const FiguresTable* table, int row) {
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells.append(table->item(row, c) ? table->item(row, c)->text() : QString());
    return cells;
}

// A file's lines without their ends.
QStringList fileLines(const QString& path) {
    QStringList lines = QString::fromUtf8(fileBytes(path)).split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString summaryFile(const QString& dir, const QString& suffix = {}) {
    return QDir(dir).filePath(kLabel + QStringLiteral(" Summary") + suffix +
                              QStringLiteral(".csv"));
}

} // namespace

class WindowFiguresTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runFillsTheFigures_data();
    void runFillsTheFigures();
    void manualRowsWhileTheUserSwaps();
    void saveDataWritesTheSummary();
    void recoveredRunWritesTheSummary_data();
    void recoveredRunWritesTheSummary();
    void cellSectionOfProfiles_data();
    void cellSectionOfProfiles();

private:
    // The run's figures as the engine works them out from its records, with
    // the conditions the panel holds.
    QVector<PixelFigures> recordFigures(const MainWindow& window) const;
    void checkTable(const MainWindow& window);

    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> data_dir;
};

void WindowFiguresTest::initTestCase() {
    voltrace::setApplicationIdentity();
    simulator = windowSimulator(kAddress);
    QVERIFY2(simulator->start(), qPrintable(simulator->errorString()));
}

void WindowFiguresTest::init() {
    QSettings().clear();
    preferFastReads();
    QDir(voltrace::RunJournal::defaultFolder()).removeRecursively();
    QFile::remove(profilePath(QStringLiteral("Last Used")));
    simulator->setRiser(true, 70);
    answerer = std::make_unique<ModalAnswerer>();
    data_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(data_dir->isValid());
}

void WindowFiguresTest::cleanup() {
    const QString unexpected = unexpectedDialogs(answerer);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

QVector<PixelFigures> WindowFiguresTest::recordFigures(const MainWindow& window) const {
    return voltrace::CellFigures::forPixels(window.iv_presenter->result.items(),
                                            window.iv_presenter->figuresPresenter()->conditions());
}

void WindowFiguresTest::checkTable(const MainWindow& window) {
    const FiguresTable* table = window.main_view->figures_widget->figures_table;
    const Expected expected =
        expectedTable(recordFigures(window), window.iv_presenter->figuresPresenter()->conditions(),
                      table->columnTitles());
    const int pixel_rows = expected.pixel_rows.size();
    QCOMPARE(table->rowCount(), pixel_rows + expected.spread_rows.size());
    for (int r = 0; r < pixel_rows; ++r) {
        QCOMPARE(tableRow(table, r), expected.pixel_rows[r]);
        QCOMPARE(table->shownRows()[r].best, r == expected.best);
        QCOMPARE(table->item(r, 0)->font().bold(), r == expected.best);
    }
    for (int r = 0; r < expected.spread_rows.size(); ++r)
        QCOMPARE(tableRow(table, pixel_rows + r), expected.spread_rows[r]);
}

// A run over cells and resistors: one row per pixel and leg appears as each
// pixel ends, with the figures of the run's records; the best row is marked,
// the mean and deviation follow; each cell's curve carries its maximum power
// points; a new area works the table out again; the automatic save writes
// the summary file when any pixel has figures.
void WindowFiguresTest::runFillsTheFigures_data() {
    QTest::addColumn<QVector<int>>("pixels");
    QTest::addColumn<bool>("hysteresis");
    QTest::addColumn<double>("area");
    QTest::newRow("three cells and a resistor") << QVector<int>{8, 1, 9, 10} << false << 0.0;
    QTest::newRow("two cells both ways, area given") << QVector<int>{9, 8} << true << 0.1;
    QTest::newRow("resistors only") << QVector<int>{1, 2} << false << 0.0;
}

void WindowFiguresTest::runFillsTheFigures() {
    QFETCH(QVector<int>, pixels);
    QFETCH(bool, hysteresis);
    QFETCH(double, area);
    auto window = makeFoundWindow(kAddress);
    MainView* v = window->main_view;
    setSweep(v, 0.0, 1.0, 0.02);
    (hysteresis ? v->settings_widget->hyst_yes : v->settings_widget->hyst_no)->setChecked(true);
    setAutomated(v, pixels);
    setSaving(v, true, data_dir->path(), kLabel);
    v->figures_widget->area_spin->setValue(area);
    FiguresTable* table = v->figures_widget->figures_table;

    // The pixels the table lists each time its rows change, taken once the
    // change is whole.
    QVector<QStringList> listed;
    // Goes before the list it fills: a change still queued then is dropped.
    QObject watch;
    connect(table->model(), &QAbstractItemModel::rowsInserted, &watch, [&] {
        QMetaObject::invokeMethod(
            &watch,
            [&] {
                QStringList shown;
                for (int r = 0; r < table->rowCount(); ++r)
                    if (table->shownRows()[r].kind == FiguresTable::RowKind::Pixel)
                        shown.append(tableRow(table, r).value(0));
                shown.removeDuplicates();
                if (listed.isEmpty() || listed.last() != shown)
                    listed.append(shown);
            },
            Qt::QueuedConnection);
    });

    runToEnd(*window);
    QCoreApplication::processEvents();

    const QVector<PixelFigures> figures = recordFigures(*window);
    QCOMPARE(figures.size(), pixels.size());
    const auto* pp = window->iv_presenter->plotPresenter();
    const DoubleYPlot* plot = v->plot_widget->getGraph();
    bool any_figures = false;
    for (const PixelFigures& pixel : figures) {
        const bool cell = kCells.contains(pixel.pixel);
        QCOMPARE(pixel.legs.size(), hysteresis ? 2 : 1);
        QVector<QPointF> points;
        for (const LegFigures& leg : pixel.legs) {
            QCOMPARE(leg.pmax.has_value(), cell);
            QCOMPARE(leg.pce.has_value(), cell && area > 0.0);
            any_figures = any_figures || leg.hasAny();
            if (const auto point = FiguresPresenter::powerPoint(leg))
                points.append(*point);
        }
        QCOMPARE(points.size(), cell ? pixel.legs.size() : 0);
        const int curve = pp->pixelCurve(pixel.pixel);
        QVERIFY(curve >= 0);
        QCOMPARE(plot->curveMarkers(curve), points);
        // The maximum power point of a lit cell lies in the fourth quadrant,
        // on its curve: within a few per cent of the current between the
        // two measured points around it.
        const voltrace::PixelRecord& record = window->iv_presenter->result.value(pixel.pixel);
        for (const QPointF& p : points) {
            QVERIFY2(p.x() > 0.0 && p.y() < 0.0,
                     qPrintable(QStringLiteral("%1 %2").arg(p.x()).arg(p.y())));
            std::optional<double> between;
            for (int i = 0; i + 1 < record.size() && !between; ++i) {
                const double v0 = record.voltage(i).value;
                const double v1 = record.voltage(i + 1).value;
                if (v1 > v0 && v0 <= p.x() && p.x() <= v1) {
                    const double i0 = record.primaryCurrent(i).value;
                    const double i1 = record.primaryCurrent(i + 1).value;
                    between = i0 + (i1 - i0) * (p.x() - v0) / (v1 - v0);
                }
            }
            QVERIFY(between);
            QVERIFY2(std::fabs(*between - p.y()) < 0.05 * std::fabs(p.y()),
                     qPrintable(QStringLiteral("%1 against %2").arg(p.y()).arg(*between)));
        }
    }

    // The measuring order (the pixels' own), one pixel more each time.
    QVector<int> measured = pixels;
    std::sort(measured.begin(), measured.end());
    QStringList order;
    for (const int pixel : measured)
        order.append(QString::number(pixel));
    QVERIFY2(!listed.isEmpty() && listed.first() == order.mid(0, 1),
             qPrintable(listed.isEmpty() ? QString() : listed.first().join(QLatin1Char(','))));
    QCOMPARE(listed.last(), order);

    checkTable(*window);

    // The summary file beside the data files, a row per pixel and leg.
    const QStringList lines = fileLines(summaryFile(data_dir->path()));
    if (any_figures) {
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), FiguresSummary::header().join(QLatin1Char(',')));
        int legs = 0;
        for (const PixelFigures& pixel : figures)
            legs += pixel.legs.size();
        QCOMPARE(lines.size(), 1 + legs);
    } else {
        QVERIFY(!QFile::exists(summaryFile(data_dir->path())));
    }
    for (const Entry& e : logEntries(v))
        QVERIFY2(e.colour != kRed, qPrintable(e.text));

    // Another area: the same records, the table worked out anew.
    v->figures_widget->area_spin->setValue(0.25);
    checkTable(*window);
    for (const PixelFigures& pixel : recordFigures(*window))
        for (const LegFigures& leg : pixel.legs)
            QCOMPARE(leg.pce.has_value(), kCells.contains(pixel.pixel));

    // A new run empties the table and the marks before its first pixel ends.
    setAutomated(v, {1});
    v->control_widget->start_btn->click();
    QCOMPARE(table->rowCount(), 0);
    for (const int pixel : pixels)
        QCOMPARE(pp->pixelCurve(pixel), -1);
    QTRY_VERIFY_WITH_TIMEOUT(!window->iv_presenter->measurementRunning(), kRunTimeoutMs);
}

// With manual switching, a pixel's row is in the table while the dialog asks
// for the next pixel, not only once the user has swapped it.
void WindowFiguresTest::manualRowsWhileTheUserSwaps() {
    auto window = makeFoundWindow(kAddress);
    MainView* v = window->main_view;
    setSweep(v, 0.0, 1.0, 0.1);
    setManual(v, 3);
    setSaving(v, false, data_dir->path(), kLabel);
    FiguresTable* table = v->figures_widget->figures_table;
    QVector<int> pixel_rows;
    const auto countAndGoOn = [&](QWidget* dialog) {
        int rows = 0;
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->shownRows()[r].kind == FiguresTable::RowKind::Pixel)
                ++rows;
        pixel_rows.append(rows);
        ModalAnswerer::clickOk(dialog);
    };
    answerer->expect({countAndGoOn, countAndGoOn, countAndGoOn});

    runToEnd(*window);

    QCOMPARE(answerer->unexpected(), 0);
    // Before pixel 1 none; before pixel 2 pixel 1's row; before pixel 3 two.
    QCOMPARE(pixel_rows, (QVector<int>{0, 1, 2}));
    QCOMPARE(recordFigures(*window).size(), 3);
}

// Save Data writes the summary beside the pixel files with the area and
// irradiance the panel holds then, numbered when the name is taken.
void WindowFiguresTest::saveDataWritesTheSummary() {
    auto window = makeFoundWindow(kAddress);
    MainView* v = window->main_view;
    setSweep(v, 0.0, 1.0, 0.05);
    setAutomated(v, {8, 10});
    setSaving(v, false, data_dir->path(), kLabel);
    runToEnd(*window);
    QVERIFY(!QFile::exists(summaryFile(data_dir->path())));

    v->figures_widget->area_spin->setValue(0.0825);
    v->figures_widget->irradiance_spin->setValue(80.0);
    const CellConditions cell = window->iv_presenter->figuresPresenter()->conditions();
    QCOMPARE(cell.area_cm2, 0.0825);
    QCOMPARE(cell.irradiance_mw_cm2, 80.0);
    QVector<QStringList> rows = FiguresSummary::rows(recordFigures(*window), cell);
    QStringList expected = {FiguresSummary::header().join(QLatin1Char(','))};
    for (const QStringList& row : rows)
        expected.append(row.join(QLatin1Char(',')));
    QVERIFY(expected.size() == 3);

    v->save_widget->save_data_btn->click();
    QCOMPARE(fileLines(summaryFile(data_dir->path())), expected);
    v->save_widget->save_data_btn->click();
    QCOMPARE(fileLines(summaryFile(data_dir->path(), QStringLiteral(" (2)"))), expected);
    for (const Entry& e : logEntries(v))
        QVERIFY2(e.colour != kRed, qPrintable(e.text));
}

// A run left in its journal and saved at the next start gets its summary
// beside its data, worked out with the area and irradiance it was measured
// with; a run of a resistor gets none.
void WindowFiguresTest::recoveredRunWritesTheSummary_data() {
    QTest::addColumn<bool>("cell");
    QTest::newRow("a cell") << true;
    QTest::newRow("a resistor") << false;
}

void WindowFiguresTest::recoveredRunWritesTheSummary() {
    QFETCH(bool, cell);
    voltrace::SettingsRecord run = voltrace::SettingsRecord::initial();
    run.save_directory = data_dir->path();
    run.device_name = kLabel;
    run.area_cm2 = 0.05;
    run.irradiance_mw_cm2 = 90.0;
    // A lit cell without resistances, or a resistor, 0 V to 1 V.
    voltrace::PixelRecord record(false, 51);
    for (int k = 0; k <= 50; ++k) {
        const double v = 0.02 * k;
        const double i = cell ? 1e-10 * (std::exp(v / (1.5 * 0.025852)) - 1.0) - 0.02 : v / 100.0;
        record.append(voltrace::Point{voltrace::Reading::measured(v),
                                      voltrace::Reading::measured(i),
                                      voltrace::Reading::notMeasured()});
    }
    {
        QString error;
        auto journal = voltrace::RunJournal::create(voltrace::RunJournal::defaultFolder(), run,
                                                    QDateTime::currentDateTimeUtc(), &error);
        QVERIFY2(journal, qPrintable(error));
        journal->beginPixel(8, false);
        for (int k = 0; k < record.size(); ++k)
            journal->append(record.point(k));
        journal->endPixel();
        journal->close();
    }
    answerer->expect({ModalAnswerer::clickYes});
    auto window = makeFoundWindow(kAddress);
    QTRY_COMPARE(answerer->shown().size(), 1);
    QVERIFY(QFile::exists(pixelFile(data_dir->path(), kLabel, 8)));

    CellConditions measured;
    measured.area_cm2 = 0.05;
    measured.irradiance_mw_cm2 = 90.0;
    const QVector<PixelFigures> figures = voltrace::CellFigures::forPixels({{8, record}}, measured);
    if (!cell) {
        QVERIFY(!FiguresSummary::anyFigures(figures));
        QVERIFY(!QFile::exists(summaryFile(data_dir->path())));
        return;
    }
    QVERIFY(figures.value(0).legs.value(0).pce.has_value());
    QStringList expected = {FiguresSummary::header().join(QLatin1Char(','))};
    for (const QStringList& row : FiguresSummary::rows(figures, measured))
        expected.append(row.join(QLatin1Char(',')));
    QCOMPARE(fileLines(summaryFile(data_dir->path())), expected);
}

// A profile written before the cell's section existed loads as before with
// the area not given and 100 mW/cm2, without an error; one with the section
// sets both; the profile Start writes ("Last Used") carries them.
void WindowFiguresTest::cellSectionOfProfiles_data() {
    QTest::addColumn<QString>("cell_section");
    QTest::addColumn<double>("area");
    QTest::addColumn<double>("irradiance");
    QTest::newRow("without the section") << QString() << 0.0 << 100.0;
    QTest::newRow("with the section")
        << QStringLiteral("[CELL]\narea_cm2 = 0.0825\nirradiance_mw_cm2 = 80.0\n") << 0.0825
        << 80.0;
}

void WindowFiguresTest::cellSectionOfProfiles() {
    QFETCH(QString, cell_section);
    QFETCH(double, area);
    QFETCH(double, irradiance);
    auto window = makeFoundWindow(kAddress);
    MainView* v = window->main_view;
    // A profile of the five sections, as every profile written so far.
    const QString text = QString::fromLatin1(kFiveSections) + cell_section;
    {
        QFile file(profilePath(QStringLiteral("Old")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    window->iv_presenter->findSettingsProfiles();
    v->figures_widget->area_spin->setValue(0.5);
    v->figures_widget->irradiance_spin->setValue(20.0);
    const int before = logEntries(v).size();
    window->iv_presenter->loadSettings(QStringLiteral("Old"));
    for (const Entry& e : logEntries(v).mid(before))
        QVERIFY2(e.colour != kRed, qPrintable(e.text));
    QCOMPARE(v->figures_widget->area_spin->value(), area);
    QCOMPARE(v->figures_widget->irradiance_spin->value(), irradiance);
    const voltrace::SettingsRecord collected = window->iv_presenter->collectSettings();
    QCOMPARE(collected.area_cm2, area);
    QCOMPARE(collected.irradiance_mw_cm2, irradiance);

    // Start keeps them in "Last Used", which the next window takes.
    setSweep(v, 0.0, 0.2, 0.1);
    setAutomated(v, {1});
    setSaving(v, false, data_dir->path(), kLabel);
    v->figures_widget->area_spin->setValue(0.125);
    runToEnd(*window);
    window->iv_presenter->discardJournal();
    window.reset();
    auto next = makeFoundWindow(kAddress);
    QCOMPARE(next->main_view->figures_widget->area_spin->value(), 0.125);
    QCOMPARE(next->main_view->figures_widget->irradiance_spin->value(), irradiance);
}

QTEST_MAIN(WindowFiguresTest)
#include "tst_WindowFigures.moc"
