// SPDX-License-Identifier: GPL-3.0-or-later
// The figures presenter without a run: the maximum power point placed in
// the quadrant where the cell gives power, a pixel's rows added when the
// next pixel begins (not before), a pixel stopped before its first point
// left out, the run's result taking over, and a new run emptying the table
// and the plot's marks.

#include <cmath>

#include <QDoubleSpinBox>
#include <QPointF>
#include <QtTest>

#include "QuietOffscreen.h"
#include "engine/CellFigures.h"
#include "engine/FiguresSummary.h"
#include "kit/Resources.h"
#include "panels/FiguresTable.h"
#include "panels/FiguresView.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotView.h"
#include "presenters/FiguresPresenter.h"
#include "presenters/PlotPresenter.h"

using voltrace::CellConditions;
using voltrace::FiguresPresenter;
using voltrace::FiguresSummary;
using voltrace::FiguresTable;
using voltrace::FiguresView;
using voltrace::LegFigures;
using voltrace::PixelRecord;
using voltrace::PlotPresenter;
using voltrace::PlotView;
using voltrace::Point;
using voltrace::Reading;

Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// A lit cell without resistances, 20 mA of photocurrent, or a resistor, from
// 0 V to 1 V in 20 mV steps; `points` of them.
PixelRecord sweep(bool cell, int points = 51) {
    PixelRecord record(false, points);
    for (int i = 0; i < points; ++i) {
        const double v = 0.02 * i;
        const double i_cell = 1e-10 * (std::exp(v / (1.5 * 0.025852)) - 1.0) - 0.02;
        record.append(Point{Reading::measured(v), Reading::measured(cell ? i_cell : v / 100.0),
                            Reading::notMeasured()});
    }
    return record;
}

struct Rig {
    PlotView plot_view;
    FiguresView figures_view;
    PlotPresenter plot{&plot_view};
    FiguresPresenter figures{&figures_view, &plot};

    QVector<QStringList> pixelRows() const {
        QVector<QStringList> rows;
        const FiguresTable* table = figures_view.figures_table;
        for (const FiguresTable::Row& row : table->shownRows())
            if (row.kind == FiguresTable::RowKind::Pixel)
                rows.append(row.cells);
        return rows;
    }
};

// The pixel rows the table shows for records, in its columns.
QVector<QStringList> rowsFor(const QVector<std::pair<int, PixelRecord>>& records,
                             const CellConditions& cell, const QStringList& columns) {
    const QStringList header = FiguresSummary::header();
    QVector<QStringList> rows;
    for (const auto& [pixel, record] : records) {
        for (const LegFigures& leg : voltrace::CellFigures::forPixel(record, cell)) {
            const QStringList full = FiguresSummary::displayRow(pixel, leg, cell);
            QStringList cells;
            for (const QString& column : columns)
                cells.append(full.value(header.indexOf(column)));
            rows.append(cells);
        }
    }
    return rows;
}

} // namespace

class FiguresPresenterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        voltrace::test::quietOffscreenSizeHints();
        voltrace::initResources();
    }

    // The mark sits where the curve is: Vmp with the current of the
    // quadrant that gives power (V*I < 0), whatever sign Imp is given with.
    void powerPoint_data() {
        QTest::addColumn<std::optional<double>>("vmp");
        QTest::addColumn<std::optional<double>>("imp");
        QTest::addColumn<bool>("placed");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("fourth quadrant, Imp as a magnitude")
            << std::optional<double>(0.6) << std::optional<double>(0.018) << true
            << QPointF(0.6, -0.018);
        QTest::newRow("fourth quadrant, Imp signed")
            << std::optional<double>(0.6) << std::optional<double>(-0.018) << true
            << QPointF(0.6, -0.018);
        QTest::newRow("second quadrant")
            << std::optional<double>(-0.55) << std::optional<double>(0.002) << true
            << QPointF(-0.55, 0.002);
        QTest::newRow("no maximum power point")
            << std::optional<double>() << std::optional<double>() << false << QPointF();
        QTest::newRow("no current")
            << std::optional<double>(0.6) << std::optional<double>() << false << QPointF();
    }
    void powerPoint() {
        QFETCH(std::optional<double>, vmp);
        QFETCH(std::optional<double>, imp);
        QFETCH(bool, placed);
        QFETCH(QPointF, expected);
        LegFigures leg;
        leg.vmp = vmp;
        leg.imp = imp;
        const std::optional<QPointF> point = FiguresPresenter::powerPoint(leg);
        QCOMPARE(point.has_value(), placed);
        if (placed)
            QCOMPARE(*point, expected);
    }

    // A pixel's rows come when the next pixel begins, from the last record
    // it sent; its curve gets its marks then. A pixel that sent no point
    // has no row. The run's result stands in for what came live.
    void rowsAsPixelsEnd_data() {
        QTest::addColumn<double>("area");
        QTest::newRow("no area") << 0.0;
        QTest::newRow("area given") << 0.1;
    }
    void rowsAsPixelsEnd() {
        QFETCH(double, area);
        Rig rig;
        rig.figures_view.area_spin->setValue(area);
        const CellConditions cell = rig.figures.conditions();
        QCOMPARE(cell.area_cm2, area);
        rig.plot.resetPlot({8, 1, 9}, false);
        rig.figures.clear();
        const QStringList columns = rig.figures_view.figures_table->columnTitles();

        rig.plot.addCurve(QStringLiteral("8"));
        rig.figures.pixelStarted(QStringLiteral("8"));
        rig.figures.pixelData(sweep(true, 10));
        rig.figures.pixelData(sweep(true));
        QVERIFY(rig.pixelRows().isEmpty());

        rig.plot.addCurve(QStringLiteral("1"));
        rig.figures.pixelStarted(QStringLiteral("1"));
        const QVector<std::pair<int, PixelRecord>> first = {{8, sweep(true)}};
        QCOMPARE(rig.pixelRows(), rowsFor(first, cell, columns));
        QVERIFY(!rig.pixelRows().isEmpty());
        const DoubleYPlot* graph = rig.plot_view.getGraph();
        QCOMPARE(graph->curveMarkers(rig.plot.pixelCurve(8)).size(), 1);

        rig.figures.pixelData(sweep(false));
        // Pixel 9 is stopped before its first point.
        rig.plot.addCurve(QStringLiteral("9"));
        rig.figures.pixelStarted(QStringLiteral("9"));
        const QVector<std::pair<int, PixelRecord>> both = {{8, sweep(true)}, {1, sweep(false)}};
        QCOMPARE(rig.pixelRows(), rowsFor(both, cell, columns));
        QVERIFY(graph->curveMarkers(rig.plot.pixelCurve(1)).isEmpty());

        voltrace::ResultRecord result;
        result.insert(8, sweep(true));
        result.insert(1, sweep(false));
        result.insert(9, PixelRecord());
        rig.figures.setResult(result);
        QCOMPARE(rig.pixelRows(), rowsFor(both, cell, columns));
        QCOMPARE(rig.figures.figures().size(), 2);

        // A new run: nothing left over.
        rig.plot.resetPlot({8}, false);
        rig.figures.clear();
        QCOMPARE(rig.figures_view.figures_table->rowCount(), 0);
        QVERIFY(rig.figures.figures().isEmpty());
        QCOMPARE(rig.plot.pixelCurve(8), -1);
    }
};

QTEST_MAIN(FiguresPresenterTest)
#include "tst_FiguresPresenter.moc"
