// SPDX-License-Identifier: GPL-3.0-or-later
// The solar-cell panel on its own: the rows it is given, the best row and
// the spread rows marked, numbers right-aligned, Ctrl+C copying the selected
// rows under the header as tab-separated lines, and the cell's area and
// irradiance as the CELL section of the settings.

#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include "QuietOffscreen.h"
#include "kit/Resources.h"
#include "panels/FiguresTable.h"
#include "panels/FiguresView.h"
#include "records/SettingsRecord.h"

using voltrace::FiguresTable;
using voltrace::FiguresView;
using voltrace::ProfileSection;
using voltrace::SettingsRecord;
using Kind = FiguresTable::RowKind;

Q_DECLARE_METATYPE(QVector<int>)

namespace {

const QStringList kTitles = {QStringLiteral("Pixel"), QStringLiteral("Sweep"),
                             QStringLiteral("Voc (V)"), QStringLiteral("Pmax (W)"),
                             QStringLiteral("Note")};
const QVector<bool> kNumeric = {true, false, true, true, false};

// Three pixels, the second the best, then the forward spreads.
QVector<FiguresTable::Row> sampleRows() {
    return {
        {{"1", "forward", "0.7512", "3.21e-3", ""}, Kind::Pixel, false},
        {{"2", "forward", "0.7630", "3.48e-3", ""}, Kind::Pixel, true},
        {{"3", "forward", "", "", "no power generated"}, Kind::Pixel, false},
        {{"Mean", "forward", "0.7571", "3.345e-3", ""}, Kind::Mean, false},
        {{"Std dev", "forward", "0.0083", "1.9e-4", ""}, Kind::Deviation, false},
    };
}

ProfileSection section(const QStringList& entries) {
    ProfileSection s;
    for (const QString& e : entries) {
        const int eq = e.indexOf(QLatin1Char('='));
        s.set(e.left(eq), e.mid(eq + 1));
    }
    return s;
}

} // namespace

class FiguresViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        voltrace::test::quietOffscreenSizeHints();
        voltrace::initResources();
    }

    // Ctrl+C puts the header and the selected rows on the clipboard, in the
    // table's order whatever order they were picked in, cells joined by
    // tabs; without a selection the clipboard keeps what it had.
    void copySelectedRows_data() {
        QTest::addColumn<QVector<int>>("picked");
        QTest::addColumn<QString>("expected");
        const QString header = QStringLiteral("Pixel\tSweep\tVoc (V)\tPmax (W)\tNote\n");
        QTest::newRow("one row") << QVector<int>{1}
                                 << header + QStringLiteral("2\tforward\t0.7630\t3.48e-3\t\n");
        QTest::newRow("rows picked backwards, one between left out")
            << QVector<int>{2, 0}
            << header + QStringLiteral("1\tforward\t0.7512\t3.21e-3\t\n") +
                   QStringLiteral("3\tforward\t\t\tno power generated\n");
        QTest::newRow("the spread rows")
            << QVector<int>{3, 4}
            << header + QStringLiteral("Mean\tforward\t0.7571\t3.345e-3\t\n") +
                   QStringLiteral("Std dev\tforward\t0.0083\t1.9e-4\t\n");
        QTest::newRow("nothing selected") << QVector<int>{} << QStringLiteral("kept");
    }
    void copySelectedRows() {
        QFETCH(QVector<int>, picked);
        QFETCH(QString, expected);
        FiguresView view;
        FiguresTable* table = view.figures_table;
        table->setColumns(kTitles, kNumeric);
        table->setRows(sampleRows());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (const int row : picked)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select |
                                                QItemSelectionModel::Rows);
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        table->setFocus();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    // The best row in bold on its band, the spread rows in italics on theirs,
    // the others plain; numbers to the right, words to the left.
    void rowLooks_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("band");
        QTest::newRow("a pixel") << 0 << false << false << false;
        QTest::newRow("the best pixel") << 1 << true << false << true;
        QTest::newRow("a pixel without figures") << 2 << false << false << false;
        QTest::newRow("the mean") << 3 << false << true << true;
        QTest::newRow("the deviation") << 4 << false << true << true;
    }
    void rowLooks() {
        QFETCH(int, row);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFETCH(bool, band);
        FiguresTable table;
        table.setColumns(kTitles, kNumeric);
        table.setRows(sampleRows());
        QCOMPARE(table.rowCount(), 5);
        QCOMPARE(table.columnCount(), kTitles.size());
        for (int c = 0; c < kTitles.size(); ++c) {
            const QTableWidgetItem* item = table.item(row, c);
            QVERIFY(item);
            QCOMPARE(item->text(), sampleRows()[row].cells[c]);
            QCOMPARE(item->font().bold(), bold);
            QCOMPARE(item->font().italic(), italic);
            QCOMPARE(item->background().style() != Qt::NoBrush, band);
            QCOMPARE(item->textAlignment() & Qt::AlignHorizontal_Mask,
                     int(kNumeric[c] ? Qt::AlignRight : Qt::AlignLeft));
            QVERIFY(!(item->flags() & Qt::ItemIsEditable) ||
                    table.editTriggers() == QAbstractItemView::NoEditTriggers);
        }
    }

    // Every column is as wide as its widest text: no number is cut.
    void columnsFitTheirTexts() {
        FiguresView view;
        FiguresTable* table = view.figures_table;
        table->setColumns(kTitles, kNumeric);
        table->setRows(sampleRows());
        view.resize(1200, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QFontMetrics metrics(table->font());
        for (int c = 0; c + 1 < kTitles.size(); ++c)
            for (int r = 0; r < table->rowCount(); ++r)
                QVERIFY2(table->columnWidth(c) >=
                             metrics.horizontalAdvance(table->item(r, c)->text()),
                         qPrintable(table->item(r, c)->text()));
    }

    // New rows replace the old ones, and the selection goes with them.
    void rowsReplaced() {
        FiguresTable table;
        table.setColumns(kTitles, kNumeric);
        table.setRows(sampleRows());
        table.selectRow(1);
        QVERIFY(!table.selectedText().isEmpty());
        table.setRows({sampleRows().first()});
        QCOMPARE(table.rowCount(), 1);
        QVERIFY(table.selectedText().isEmpty());
        table.clearRows();
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.columnTitles(), kTitles);
    }

    // The inputs: area not given and 100 mW/cm2 at first; a profile's CELL
    // section sets both, a bad value stops at its key; a profile without the
    // section means the first values again.
    void conditions_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<double>("area");
        QTest::addColumn<double>("irradiance");
        QTest::newRow("both given")
            << QStringList{"area_cm2=0.0825", "irradiance_mw_cm2=80.0"} << true << 0.0825 << 80.0;
        QTest::newRow("no area") << QStringList{"area_cm2=0.0", "irradiance_mw_cm2=100.0"} << true
                                 << 0.0 << 100.0;
        QTest::newRow("area not a number")
            << QStringList{"area_cm2=abc", "irradiance_mw_cm2=50.0"} << false << 0.5 << 20.0;
    }
    void conditions() {
        QFETCH(QStringList, entries);
        QFETCH(bool, applies);
        QFETCH(double, area);
        QFETCH(double, irradiance);
        FiguresView view;
        SettingsRecord first;
        view.getSettings(first);
        QCOMPARE(first.area_cm2, 0.0);
        QCOMPARE(first.irradiance_mw_cm2, 100.0);
        QCOMPARE(view.area_spin->text(), QStringLiteral("not given"));

        view.area_spin->setValue(0.5);
        view.irradiance_spin->setValue(20.0);
        QSignalSpy changed(&view, &FiguresView::conditions_signal);
        QCOMPARE(view.setSettings(section(entries)), applies);
        SettingsRecord taken;
        view.getSettings(taken);
        QCOMPARE(taken.area_cm2, area);
        QCOMPARE(taken.irradiance_mw_cm2, irradiance);
        QCOMPARE(changed.isEmpty(), area == 0.5 && irradiance == 20.0);

        view.area_spin->setValue(0.5);
        view.resetConditions();
        view.getSettings(taken);
        QCOMPARE(taken.area_cm2, 0.0);
        QCOMPARE(taken.irradiance_mw_cm2, 100.0);
    }

    // During a run the inputs are locked; the table stays readable.
    void lockedDuringARun_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("locked") << false;
        QTest::newRow("free") << true;
    }
    void lockedDuringARun() {
        QFETCH(bool, enabled);
        FiguresView view;
        view.setInputsEnabled(!enabled);
        view.setInputsEnabled(enabled);
        QCOMPARE(view.area_spin->isEnabled(), enabled);
        QCOMPARE(view.irradiance_spin->isEnabled(), enabled);
        QCOMPARE(view.area_label->isEnabled(), enabled);
        QVERIFY(view.figures_table->isEnabled());
    }
};

QTEST_MAIN(FiguresViewTest)
#include "tst_FiguresView.moc"
