// SPDX-License-Identifier: GPL-3.0-or-later
// The main view: the two columns with every panel, the message log's colours,
// time prefix, order and escaping, and the pixel-change dialog that emits
// finished once however it is closed.

#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "ModalAnswerer.h"
#include "kit/MessageText.h"
#include "kit/Resources.h"
#include "panels/ControlView.h"
#include "panels/DeviceView.h"
#include "panels/FiguresTable.h"
#include "panels/FiguresView.h"
#include "panels/MainView.h"
#include "panels/SaveView.h"
#include "panels/SecondaryView.h"
#include "panels/SettingsView.h"
#include "panels/SystemView.h"
#include "plot/PlotView.h"

using testutil::ModalAnswerer;
using voltrace::MainView;

namespace {

// Builds a main view, acts on it through its public members, and reads the widgets back. The log
// tests add entries with setError, setMessage or setMessageHtml, then inspect the text document,
// where one entry is one block and lastEntry splits the newest into runs of one format. The dialog
// tests call showSwitchDialog with a ModalAnswerer waiting to close the box during that call. A
// test builds its own view or log, so entries and answers never carry over; only the resources
// loaded at the start are shared.
struct Fragment {
    QString text;
    QTextCharFormat format;
};

// The text fragments of the log's last paragraph.
QList<Fragment> lastEntry(const MessageText* log) {
    QList<Fragment> fragments;
    const QTextBlock block = log->document()->lastBlock();
    // The iterator yields runs of one character format. Neighbouring text in the same format comes
    // back as a single fragment, so a prefix and a message are separate entries here only when
    // their formats differ.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.isValid()) {
            fragments.append({f.text(), f.charFormat()});
        }
    }
    return fragments;
}

bool documentHasAnchorOrImage(const QTextDocument* document) {
    // The walk covers the whole document, not just the last entry, so markup that slipped through
    // in an earlier entry is found too.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() || format.isImageFormat()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table, and its partner
// then runs once per row, fetching the columns by name with QFETCH.
class MainViewTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the resources are registered before any view is built.
    void initTestCase() { voltrace::initResources(); }

    void layout() {
        MainView view;
        // qobject_cast gives null for a layout of another class, and the check after it stops the
        // test before the pointer is used.
        auto* outer = qobject_cast<QGridLayout*>(view.layout());
        QVERIFY(outer);
        // With a stretch of 0 the left column does not compete for spare width; widening the
        // window widens the right column.
        QCOMPARE(outer->columnMinimumWidth(0), 260);
        QCOMPARE(outer->columnStretch(0), 0);
        QCOMPARE(outer->columnStretch(1), 1);
        // The right column: the plot over the solar-cell figures, the user
        // moving the border between them; neither can be pushed out of sight.
        auto* right = qobject_cast<QSplitter*>(outer->itemAtPosition(0, 1)->widget());
        QVERIFY(right);
        QCOMPARE(right->orientation(), Qt::Vertical);
        QCOMPARE(right->count(), 2);
        QCOMPARE(right->widget(0), view.plot_widget);
        QCOMPARE(right->widget(1), view.figures_widget);
        QVERIFY(!right->childrenCollapsible());
        // The left column: the panels in their order (scrolled when the
        // window is too short for them and the log), the log below them
        // taking the spare height.
        auto* column = qobject_cast<QGridLayout*>(outer->itemAtPosition(0, 0)->layout());
        // The cell holds a nested layout, not a widget, which is why the item is asked for
        // layout() above.
        QVERIFY(column);
        auto* scroll = qobject_cast<QScrollArea*>(column->itemAtPosition(0, 0)->widget());
        QVERIFY(scroll);
        auto* left = qobject_cast<QGridLayout*>(scroll->widget()->layout());
        QVERIFY(left);
        const QList<QWidget*> rows = {view.control_widget,  view.system_widget,
                                      view.settings_widget, view.secondary_widget,
                                      view.device_widget,   view.save_widget};
        for (int row = 0; row < rows.size(); ++row) {
            // Checked for null first, because a missing panel would otherwise compare equal to a
            // cell that holds no widget.
            QVERIFY(rows[row]);
            QCOMPARE(left->itemAtPosition(row, 0)->widget(), rows[row]);
        }
        QCOMPARE(column->itemAtPosition(1, 0)->widget(), view.message_box);
        QCOMPARE(column->rowStretch(1), 1);
        QVERIFY(view.message_box->isReadOnly());
        // With this set, a clicked link opens outside the program instead of replacing the log's
        // content.
        QVERIFY(view.message_box->openExternalLinks());
    }

    // The plot keeps most of the right column's height, and the figures
    // table under it still shows its header and a few rows.
    void plotKeepsMostOfTheHeight_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("full HD") << QSize(1920, 1080);
        QTest::newRow("large") << QSize(1920, 1200);
        QTest::newRow("laptop") << QSize(1366, 768);
    }
    void plotKeepsMostOfTheHeight() {
        QFETCH(QSize, size);
        MainView view;
        view.resize(size);
        view.show();
        // The heights are read only after the window is exposed, when the layout has given the
        // widgets their real sizes.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int plot = view.plot_widget->height();
        const int figures = view.figures_widget->height();
        // Twice the figures' height means the plot takes at least two thirds of what the two
        // share: of 900 pixels the figures may have at most 300.
        QVERIFY2(plot >= 2 * figures,
                 qPrintable(QStringLiteral("plot %1, figures %2").arg(plot).arg(figures)));
        const voltrace::FiguresTable* table = view.figures_widget->figures_table;
        // One line of the table's font stands for a row, so at 16 pixels a line the table must be
        // at least 80 pixels high.
        const int row = table->fontMetrics().height();
        QVERIFY2(table->height() >= 5 * row, qPrintable(QString::number(table->height())));
    }

    // The colour a person sees for each colour name, exact and case-sensitive.
    void colours_data() {
        // The "error" row leaves the colour empty because as_error sends it through setError,
        // which takes none. The last row has the same empty colour but goes through setMessage and
        // expects black.
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("as_error");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("error") << QString() << true << QColor(0xAC, 0x1B, 0x2C);
        QTest::newRow("r") << QStringLiteral("r") << false << QColor(0xAC, 0x1B, 0x2C);
        QTest::newRow("red") << QStringLiteral("red") << false << QColor(0xAC, 0x1B, 0x2C);
        QTest::newRow("g") << QStringLiteral("g") << false << QColor(0x00, 0x96, 0x39);
        QTest::newRow("green") << QStringLiteral("green") << false << QColor(0x00, 0x96, 0x39);
        QTest::newRow("b") << QStringLiteral("b") << false << QColor(0x39, 0x49, 0x9C);
        QTest::newRow("blue") << QStringLiteral("blue") << false << QColor(0x39, 0x49, 0x9C);
        QTest::newRow("upper case R is black") << QStringLiteral("R") << false << QColor(Qt::black);
        QTest::newRow("unknown x is black") << QStringLiteral("x") << false << QColor(Qt::black);
        QTest::newRow("none is black") << QString() << false << QColor(Qt::black);
    }
    void colours() {
        QFETCH(QString, colour);
        QFETCH(bool, as_error);
        QFETCH(QColor, expected);
        MainView view;
        const QString text = QStringLiteral("Settings profile not found.");
        if (as_error) {
            view.setError(text);
        } else {
            view.setMessage(text, colour);
        }
        // An empty document already has one block, so a count of 1 shows that the first entry
        // fills that block instead of leaving a blank paragraph above it.
        QCOMPARE(view.message_box->document()->blockCount(), 1);
        const QString plain = view.message_box->document()->lastBlock().text();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d: Settings profile not found\\.$"))
                .match(plain)
                .hasMatch(),
            qPrintable(plain));
        const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm"));
        // The minute may turn between writing the entry and this check. An entry stamped 10:59 and
        // checked at 11:00 still matches the earlier text, and past midnight addSecs wraps from
        // 00:00 to 23:59.
        const QString before = QTime::currentTime().addSecs(-60).toString(QStringLiteral("HH:mm"));
        QVERIFY(plain.startsWith(now) || plain.startsWith(before));
        bool found = false;
        for (const Fragment& f : lastEntry(view.message_box)) {
            // The message has to be a fragment of its own even in the black rows. If it shared the
            // prefix's format the two would come back as one run, and found would stay false.
            if (f.text == text) {
                QCOMPARE(f.format.foreground().color(), expected);
                found = true;
            } else {
                // The time prefix carries no colour of its own.
                QVERIFY(f.format.foreground().color() == QColor(Qt::black) ||
                        f.format.foreground().style() == Qt::NoBrush);
            }
        }
        QVERIFY(found);

        // And as a person sees it: the entry's text is drawn in that colour.
        view.message_box->resize(400, 200);
        // grab() renders the viewport into a pixmap although the view was never shown.
        const QImage image = view.message_box->viewport()->grab().toImage();
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y) {
            for (int x = 0; x < image.width() && !drawn; ++x) {
                // Smoothed glyph edges blend with the background, so one pixel of the exact colour
                // is enough, and both loops end at the first.
                drawn = image.pixelColor(x, y) == expected;
            }
        }
        QVERIFY(drawn);
    }

    // Text from outside shows exactly as written, never as markup.
    void messagesAreEscaped_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("anchor") << QStringLiteral("<a href=\"http://198.51.100.7/\">update</a>")
                                << QStringLiteral("<a href=\"http://198.51.100.7/\">update</a>");
        QTest::newRow("image") << QStringLiteral("<img src=\"/etc/passwd\">")
                               << QStringLiteral("<img src=\"/etc/passwd\">");
        QTest::newRow("bold and ampersand")
            << QStringLiteral("R&D <b>bold</b> &amp;") << QStringLiteral("R&D <b>bold</b> &amp;");
        QTest::newRow("closing span") << QStringLiteral("</span><span style='color:#009639'>ok")
                                      << QStringLiteral("</span><span style='color:#009639'>ok");
        // A newline inside a message must become the line separator U+2028. A new block would turn
        // one message into two entries and break the block count.
        QTest::newRow("line break kept")
            << QStringLiteral("first\nsecond <i>") << QStringLiteral("first\u2028second <i>");
    }
    void messagesAreEscaped() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        MainView view;
        // Both ways of adding plain text get the same message. The anchor check covers both
        // entries, while the checks on the last block see the one from setMessage.
        view.setError(message);
        view.setMessage(message);
        QVERIFY(!documentHasAnchorOrImage(view.message_box->document()));
        const QString plain = view.message_box->document()->lastBlock().text();
        // The time prefix "HH:mm: " is seven characters long: two digits, a colon, two digits, a
        // colon and a space.
        QCOMPARE(plain.mid(7), shown);
        QCOMPARE(view.message_box->document()->blockCount(), 2);
        for (const Fragment& f : lastEntry(view.message_box)) {
            // A format without a weight of its own may report 0, so zero counts as not bold.
            QVERIFY(!f.format.fontWeight() || f.format.fontWeight() == QFont::Normal);
            QVERIFY(!f.format.fontItalic());
        }
        // toPlainText turns the line separator into a newline, so the whole text would not match
        // in the last row. The final six characters, there "nd <i>", lie after the break.
        QVERIFY(view.message_box->toPlainText().contains(shown.right(6)));
    }

    // The program's own markup goes through its own path: a link is a link.
    void programMarkupShowsALink() {
        MainView view;
        // The version carries a tag on purpose. setMessageHtml takes its text as markup, so the
        // caller has to escape the parts it inserts, as toHtmlEscaped does below.
        const QString version = QStringLiteral("4.1<b>");
        view.setMessageHtml(
            QStringLiteral(
                "Version %1 is available: <a href='https://corvane.com/voltrace'>download</a>")
                .arg(version.toHtmlEscaped()));
        bool anchor = false;
        for (const Fragment& f : lastEntry(view.message_box)) {
            if (f.format.isAnchor()) {
                anchor = true;
                QCOMPARE(f.text, QStringLiteral("download"));
                QCOMPARE(f.format.anchorHref(), QStringLiteral("https://corvane.com/voltrace"));
            }
        }
        QVERIFY(anchor);
        QVERIFY(view.message_box->toPlainText().contains(
            QStringLiteral("Version 4.1<b> is available")));
    }

    // Every entry is kept, in order; the newest is the last paragraph.
    void entryOrder() {
        MainView view;
        for (int i = 0; i < 120; ++i) {
            // Errors and plain messages are mixed, with every third entry an error, to show that
            // both kinds share one sequence.
            if (i % 3 == 0) {
                view.setError(QStringLiteral("message %1").arg(i));
            } else {
                view.setMessage(QStringLiteral("message %1").arg(i));
            }
        }
        const QTextDocument* document = view.message_box->document();
        // A count of exactly 120 rules out dropped entries as well as a blank first block.
        QCOMPARE(document->blockCount(), 120);
        int i = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++i) {
            QVERIFY(block.text().endsWith(QStringLiteral(": message %1").arg(i)));
        }
        QVERIFY(document->lastBlock().text().endsWith(QStringLiteral("message 119")));
    }

    // The log keeps its newest entry in sight through a relayout that gives
    // it room for every entry for a moment (the pixel panel changing its rows
    // after a run), and stays where the user scrolled back to.
    void newestEntryStaysInSight() {
        QWidget window;
        // Declared after the window, so it is destroyed first. In the opposite order the parent
        // would delete an object that lives on the stack.
        MessageText log(&window);
        log.setGeometry(0, 0, 300, 90);
        window.resize(300, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int i = 0; i < 12; ++i) {
            log.addText(QStringLiteral("Measuring pixel %1").arg(i));
        }
        QScrollBar* bar = log.verticalScrollBar();
        // Twelve entries must overflow 90 pixels. Without a scroll range the next comparison would
        // be 0 with 0 and prove nothing.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // At 600 pixels everything fits, so the scroll range falls to 0 and the old position is
        // lost with it. After shrinking back, the log has to return to the end by itself.
        log.setGeometry(0, 0, 300, 600);
        QTRY_COMPARE(bar->maximum(), 0);
        log.setGeometry(0, 0, 300, 90);
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        log.addText(QStringLiteral("Measurement finished"));
        QCOMPARE(bar->value(), bar->maximum());

        // Once the bar is away from the end, neither a new entry nor a resize may move it.
        bar->setValue(0);
        log.addText(QStringLiteral("Data saved to /tmp"));
        log.setGeometry(0, 0, 300, 80);
        QCOMPARE(bar->value(), 0);
    }

    void switchDialogLooks() {
        MainView view;
        QMessageBox* dialog = view.pixel_switch_dialog;
        QVERIFY(dialog);
        QVERIFY(!dialog->parent());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Change Pixel"));
        QCOMPARE(dialog->icon(), QMessageBox::Information);
        // OK acknowledges the change; Abort ends the run instead, and
        // Escape and the close button count as OK.
        QCOMPARE(dialog->standardButtons(),
                 QMessageBox::StandardButtons(QMessageBox::Ok | QMessageBox::Abort));
        QVERIFY(dialog->button(QMessageBox::Ok) == dialog->defaultButton());
        QCOMPARE(dialog->escapeButton(), dialog->button(QMessageBox::Ok));
        QCOMPARE(dialog->button(QMessageBox::Abort)->text(), QStringLiteral("Abort"));
        QVERIFY(!dialog->windowIcon().isNull());
        // A second call must keep the same dialog object, because receivers are connected to that
        // object's finished signal.
        view.createSwitchingDialog();
        QCOMPARE(view.pixel_switch_dialog, dialog);
    }

    // OK, Escape, the close button and Abort all end the dialog with one
    // finished; only Abort is told apart.
    void switchDialogFinishedOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("aborted");
        QTest::newRow("ok") << QStringLiteral("ok") << false;
        QTest::newRow("escape") << QStringLiteral("escape") << false;
        QTest::newRow("close button") << QStringLiteral("close") << false;
        QTest::newRow("abort") << QStringLiteral("abort") << true;
    }
    void switchDialogFinishedOnce() {
        QFETCH(QString, how);
        QFETCH(bool, aborted);
        MainView view;
        // Attached before the dialog is first shown, so no emission is missed.
        QSignalSpy finished(view.pixel_switch_dialog, &QDialog::finished);
        QStringList texts;
        QList<Qt::WindowModality> modality;
        ModalAnswerer answerer([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            texts.append(box->text());
            modality.append(box->windowModality());
            if (how == QLatin1String("ok")) {
                ModalAnswerer::clickOk(dialog);
            } else if (how == QLatin1String("escape")) {
                ModalAnswerer::pressEscape(dialog);
            } else if (how == QLatin1String("abort")) {
                ModalAnswerer::clickButton(dialog, QMessageBox::Abort);
            } else {
                ModalAnswerer::closeWindow(dialog);
            }
        });
        // What the finished notice's receiver reads.
        QList<bool> aborted_at_finish;
        // The flag is read inside the receiver, not after the call, because the answer has to be
        // settled by the time finished is delivered.
        connect(view.pixel_switch_dialog, &QDialog::finished,
                [&] { aborted_at_finish << view.switchDialogAborted(); });
        view.showSwitchDialog(1);
        // Checked straight after the call, so showSwitchDialog must not return before the dialog
        // has ended.
        QCOMPARE(finished.count(), 1);
        // The second round uses the same dialog, which shows that the text follows the argument
        // and that finished comes once per showing.
        view.showSwitchDialog(2);
        QCOMPARE(finished.count(), 2);
        QCOMPARE(aborted_at_finish, (QList<bool>{aborted, aborted}));
        QCOMPARE(texts, QStringList({"Connect to pixel 1", "Connect to pixel 2"}));
        QCOMPARE(modality, QList<Qt::WindowModality>({Qt::ApplicationModal, Qt::ApplicationModal}));
        QVERIFY(!view.pixel_switch_dialog->isVisible());
        // Nothing arrives later either.
        QTest::qWait(50);
        // The wait above runs the event loop, so a queued second emission would have been counted
        // by now.
        QCOMPARE(finished.count(), 2);
    }
};

// Generates main() with a QApplication. The moc output is included below because the Q_OBJECT
// class is defined in this source file, not in a header.
QTEST_MAIN(MainViewTest)
#include "tst_MainView.moc"
