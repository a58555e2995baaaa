// SPDX-License-Identifier: GPL-3.0-or-later
// The plot panel: the plot fills it, "Save Plot", "Log |I|" and "Reset View"
// float over the top-right corner clear of the right axis, clearing removes
// every curve and legend entry, and disabling the panel disables the plot
// and the buttons.

#include <QtTest>

#include "kit/BlueButton.h"
#include "kit/Resources.h"
#include "plot/DoubleYPlot.h"
#include "plot/PlotLegend.h"
#include "plot/PlotView.h"

using voltrace::PlotView;

class PlotViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { voltrace::initResources(); }

    void parts() {
        PlotView view;
        QVERIFY(view.getGraph());
        QCOMPARE(view.getGraph(), view.graph);
        QCOMPARE(view.getLegend(), view.graph->getLegend());
        QCOMPARE(view.reset_btn->text(), QStringLiteral("Reset View"));
        QCOMPARE(view.log_btn->text(), QStringLiteral("Log |I|"));
        QVERIFY(view.log_btn->isCheckable());
        QVERIFY(!view.log_btn->isChecked());
        QCOMPARE(view.save_btn->text(), QStringLiteral("Save Plot"));
        QVERIFY(!view.save_btn->isCheckable());
        // Kit buttons, so that the style sheet colours them.
        QCOMPARE(view.log_btn->metaObject()->className(), "BlueButton");
        QCOMPARE(view.save_btn->metaObject()->className(), "BlueButton");
        QCOMPARE(view.graph->axisLabel(DoubleYPlot::Axis::Bottom), QStringLiteral("Voltage (V)"));
        QCOMPARE(view.graph->axisLabel(DoubleYPlot::Axis::Left),
                 QStringLiteral("Primary Current (A)"));
        QCOMPARE(view.graph->axisLabel(DoubleYPlot::Axis::Right),
                 QStringLiteral("Secondary Current (A)"));
    }

    // The button floats over the plot, about 80 pixels in from its right
    // edge and about 5 pixels down from its top, and stays there on resize.
    void resetButtonFloatsTopRight_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QSize(700, 500);
        QTest::newRow("maximised") << QSize(1600, 1100);
    }
    void resetButtonFloatsTopRight() {
        QFETCH(QSize, size);
        PlotView view;
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect plot = view.graph->geometry();
        const QRect button = view.reset_btn->geometry();
        QVERIFY(plot.contains(button));
        QVERIFY2(
            std::abs(plot.right() - button.right() - 80) <= 12,
            qPrintable(QStringLiteral("%1 from the right").arg(plot.right() - button.right())));
        QVERIFY2(std::abs(button.top() - plot.top() - 5) <= 12,
                 qPrintable(QStringLiteral("%1 from the top").arg(button.top() - plot.top())));
        // The plot fills the panel apart from its margins.
        QVERIFY(plot.width() > view.width() - 40);
        QVERIFY(plot.height() > view.height() - 40);
        QWidget* top = view.childAt(button.center());
        QVERIFY(top == view.reset_btn || view.reset_btn->isAncestorOf(top));

        // "Log |I|" directly to the left of "Reset View", "Save Plot" to the
        // left of that, in one row over the plot, each on top and apart.
        const QRect log = view.log_btn->geometry();
        const QRect save = view.save_btn->geometry();
        QCOMPARE(log.top(), button.top());
        QCOMPARE(save.top(), button.top());
        QVERIFY(log.right() < button.left() && button.left() - log.right() < 20);
        QVERIFY(save.right() < log.left() && log.left() - save.right() < 20);
        QVERIFY(plot.contains(log) && plot.contains(save));
        for (QWidget* b :
             {static_cast<QWidget*>(view.log_btn), static_cast<QWidget*>(view.save_btn)}) {
            QWidget* hit = view.childAt(b->geometry().center());
            QVERIFY(hit == b || b->isAncestorOf(hit));
        }
    }

    // The buttons keep their place whatever width the axes' values take
    // (the log view's "100 nA" is wider than "0.8"), and they cover none of
    // them: the plot's area, and with it the topmost tick value, starts
    // below the buttons.
    void buttonsKeepTheirPlace_data() {
        QTest::addColumn<bool>("log");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("narrow linear values") << false << 0.0 << 0.8;
        QTest::newRow("wide linear values") << false << -123.4e-6 << 2.5e-6;
        QTest::newRow("log values") << true << -123.4e-9 << 2.5e-3;
    }
    void buttonsKeepTheirPlace() {
        QFETCH(bool, log);
        QFETCH(double, low);
        QFETCH(double, high);
        PlotView view;
        view.resize(1000, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* graph = view.getGraph();
        graph->replotNow();
        QTest::qWait(0);
        graph->replotNow();
        const QRect at_rest = view.reset_btn->geometry();
        const int rest_width = graph->width() - graph->plotArea().right();

        const auto curve = graph->addCurve(DoubleYPlot::YAxis::Secondary, QPen(Qt::red, 2),
                                           QStringLiteral("Pixel 1 Second"));
        graph->setCurveData(curve, {0.0, 1.0}, {low, high});
        graph->setLogCurrent(log);
        graph->replotNow();
        QTest::qWait(0);
        graph->replotNow();
        if (QTest::currentDataTag() != QLatin1String("narrow linear values")) {
            // The values are wider than at rest: the axis takes more room.
            QVERIFY2(graph->width() - graph->plotArea().right() > rest_width,
                     qPrintable(QStringLiteral("right axis %1 wide, at rest %2")
                                    .arg(graph->width() - graph->plotArea().right())
                                    .arg(rest_width)));
        }
        QCOMPARE(view.reset_btn->geometry(), at_rest);
        const int area_top = graph->geometry().top() + graph->plotArea().top();
        const int topmost_value = area_top - (graph->tickLabelHeight() + 1) / 2;
        for (QWidget* b :
             {static_cast<QWidget*>(view.reset_btn), static_cast<QWidget*>(view.log_btn),
              static_cast<QWidget*>(view.save_btn)}) {
            QVERIFY2(b->geometry().bottom() < topmost_value,
                     qPrintable(QStringLiteral("%1 ends at %2, the topmost value starts at %3")
                                    .arg(static_cast<QPushButton*>(b)->text())
                                    .arg(b->geometry().bottom())
                                    .arg(topmost_value)));
        }

        // Back to no data: still in the same place.
        graph->clearCurves();
        graph->setLogCurrent(false);
        graph->replotNow();
        QTest::qWait(0);
        QCOMPARE(view.reset_btn->geometry(), at_rest);
    }

    void clearPlot() {
        PlotView view;
        view.clearPlot();
        QCOMPARE(view.graph->curveCount(), 0);
        auto* graph = view.getGraph();
        const auto a = graph->addCurve(DoubleYPlot::YAxis::Primary, QPen(Qt::red, 2),
                                       QStringLiteral("Pixel 1"));
        graph->addCurve(DoubleYPlot::YAxis::Secondary, QPen(Qt::red, 2, Qt::DashLine),
                        QStringLiteral("Pixel 1 Second"));
        graph->setCurveData(a, {0.0, 1.0}, {0.0, 1e-6});
        view.getLegend()->addItem(a, QStringLiteral("Pixel 1"));
        QCOMPARE(view.getLegend()->count(), 1);
        view.clearPlot();
        QCOMPARE(graph->curveCount(), 0);
        QCOMPARE(view.getLegend()->count(), 0);
        QCOMPARE(view.getLegend()->borderColour(), QColor(0x53, 0x56, 0x5A));
        QCOMPARE(view.getLegend()->fillColour(), QColor(0xEB, 0xED, 0xF5));
    }

    void disablingDisablesAll() {
        PlotView view;
        view.setEnabled(false);
        QVERIFY(!view.graph->isEnabled());
        QVERIFY(!view.reset_btn->isEnabled());
        QVERIFY(!view.log_btn->isEnabled());
        QVERIFY(!view.save_btn->isEnabled());
        view.setEnabled(true);
        QVERIFY(view.graph->isEnabled());
        QVERIFY(view.reset_btn->isEnabled());
        QVERIFY(view.log_btn->isEnabled());
        QVERIFY(view.save_btn->isEnabled());
    }
};

QTEST_MAIN(PlotViewTest)
#include "tst_PlotView.moc"
