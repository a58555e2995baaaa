// SPDX-License-Identifier: GPL-3.0-or-later
// The plot panel's own buttons through the live-plot presenter: "Log |I|"
// switches the plot's current axes and leaves the data alone; "Save Plot"
// offers "<device label> Plot.png" in the save folder, writes PNG or PDF as
// chosen, and asks before it replaces a file.

#include <cmath>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QtTest>

#include "ModalAnswerer.h"
#include "PictureFile.h"
#include "QuietOffscreen.h"
#include "TestFiles.h"
#include "kit/BlueButton.h"
#include "kit/Resources.h"
#include "plot/DoubleYPlot.h"
#include "plot/PixelCurves.h"
#include "plot/PlotView.h"
#include "presenters/PlotPresenter.h"
#include "records/MeasurementRecords.h"

using testutil::ModalAnswerer;
using testutil::pixelsNear;
using testutil::readAll;
using testutil::readPicture;
using testutil::writeBytes;
using voltrace::PixelCurves;
using voltrace::PixelRecord;
using voltrace::PlotPresenter;
using voltrace::PlotView;
using voltrace::Point;
using voltrace::Reading;

namespace {

// Builds 21 points from -1 V to +1 V in 0.1 V steps on an exponential curve multiplied by `scale`.
// With scale 1.0 the current runs from about -0.95e-6 to 19.1e-6 A; a negative scale flips the
// signs, so -0.5 ends near -9.5e-6 A.
PixelRecord sweep(double scale) {
    PixelRecord record(false, 21);
    for (int i = 0; i < 21; ++i) {
        const double v = -1.0 + 0.1 * i;
        // Point 10 is v = 0, where the current is set to a plain zero. Zero has no logarithm, so
        // every run drawn here also takes such a point into the log view.
        const double current = i == 10 ? 0.0 : scale * 1e-6 * (std::exp(3 * v) - 1.0);
        record.append(
            Point{Reading::measured(v), Reading::measured(current), Reading::notMeasured()});
    }
    return record;
}

// A run over pixels 1 and 2 as the worker's notices draw it.
void drawRun(PlotPresenter& presenter) {
    // The order matters: updateActivePlot() is given no pixel number, so each sweep has to follow
    // the addCurve() it belongs to. The tests read the curves or save as soon as this returns,
    // hence the flush() at the end.
    presenter.resetPlot({1, 2}, false);
    presenter.addCurve(QStringLiteral("1"));
    presenter.updateActivePlot(sweep(1.0));
    presenter.addCurve(QStringLiteral("2"));
    presenter.updateActivePlot(sweep(-0.5));
    presenter.flush();
}

// Types `name` into the file dialog, with the file kind chosen first when
// `kind` is given (by key, as a user would), and accepts it.
ModalAnswerer::Answer chooseFile(const QString& name, const QString& kind = QString()) {
    // Captured by value, because the answer is called later, when the dialog is up and the
    // parameters of chooseFile() are gone. A failing QVERIFY in here leaves only the lambda, not
    // the test function.
    return [name, kind](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(files);
        if (!kind.isEmpty()) {
            auto* combo = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QVERIFY(combo);
            combo->setFocus();
            // Steps downwards only and stops at the last entry, so a kind that is not in the list
            // ends in the failed comparison below instead of an endless loop.
            while (combo->currentText() != kind && combo->currentIndex() + 1 < combo->count())
                QTest::keyClick(combo, Qt::Key_Down);
            QCOMPARE(combo->currentText(), kind);
        }
        // Found by the object name that Qt's own file dialog gives its name field; a native dialog
        // would have no such child widget.
        auto* line = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(line);
        line->setText(name);
        // Queued, so that this answer has returned before accept() runs. A question raised while
        // accepting can then be answered as the next dialog.
        QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
    };
}

} // namespace

class SavePlotTest : public QObject {
    Q_OBJECT

private:
    // Made in init() and deleted in cleanup(), which Qt Test calls around every data row too. Each
    // row therefore starts with an empty folder, and deleting the object removes the folder with
    // its files.
    QTemporaryDir* tmp = nullptr;
    QString path(const QString& name) const { return tmp->filePath(name); }

private slots:
    void initTestCase() {
        voltrace::test::quietOffscreenSizeHints();
        voltrace::initResources();
    }
    void init() {
        tmp = new QTemporaryDir;
        QVERIFY(tmp->isValid());
    }
    void cleanup() {
        delete tmp;
        tmp = nullptr;
    }

    // Each click of "Log |I|" switches the view; the curves keep the data
    // the run delivered.
    void logButton() {
        PlotView view;
        PlotPresenter presenter(&view);
        drawRun(presenter);
        DoubleYPlot* plot = view.getGraph();
        // The curves come in the order they were added: index 0 is pixel 1, index 1 is pixel 2.
        const int first = presenter.primaryCurves().at(0);
        const int second = presenter.primaryCurves().at(1);
        const QVector<double> y1 = plot->curveY(first);
        const QVector<double> y2 = plot->curveY(second);
        // Pins the starting data to the delivered sweep; without it, the comparisons after each
        // click would also pass on curves that were empty throughout.
        QCOMPARE(y1, sweep(1.0).values(QStringLiteral("primary_current")));

        view.log_btn->click();
        QVERIFY(view.log_btn->isChecked());
        QVERIFY(plot->logCurrent());
        QCOMPARE(plot->curveY(first), y1);
        // Pixel 2 is the telling curve: its current is negative above 0 V, so a log view that
        // stored |I| in place of the data would fail here.
        QCOMPARE(plot->curveY(second), y2);
        // The run can still go on in the log view.
        presenter.addCurve(QStringLiteral("3"));
        QVERIFY(plot->logCurrent());

        view.log_btn->click();
        QVERIFY(!view.log_btn->isChecked());
        QVERIFY(!plot->logCurrent());
        QCOMPARE(plot->curveY(first), y1);
    }

    void defaultPath_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        QTest::newRow("label and folder") << "/data/run"
                                          << "Cell A"
                                          << "/data/run/Cell A Plot.png";
        // An empty label also drops the space before "Plot", so the name does not begin with a
        // blank.
        QTest::newRow("no label") << "/data/run"
                                  << ""
                                  << "/data/run/Plot.png";
        QTest::newRow("no folder: home")
            << ""
            << "Cell A" << QDir::homePath() + QStringLiteral("/Cell A Plot.png");
    }
    void defaultPath() {
        QFETCH(QString, folder);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        // Only text is put together here, so the folders in the rows need not exist.
        QCOMPARE(PlotPresenter::defaultPlotPath(folder, label), expected);
    }

    // The dialog opens on the offered name; the file written is the plot in
    // the kind chosen, with the curves' colours.
    void save_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("format");
        QTest::newRow("offered name") << "Cell A Plot.png"
                                      << ""
                                      << "Cell A Plot.png"
                                      << "png";
        // The kind stays at the offered PNG in this row, so it shows that a suffix typed in the
        // name outranks the chosen filter.
        QTest::newRow("pdf by name") << "figure.pdf"
                                     << ""
                                     << "figure.pdf"
                                     << "pdf";
        QTest::newRow("no extension: png") << "figure"
                                           << ""
                                           << "figure.png"
                                           << "png";
        // The kind must equal the filter's text in the dialog letter for letter, since
        // chooseFile() compares it with the combo box entry.
        QTest::newRow("no extension, PDF chosen") << "figure"
                                                  << "PDF document (*.pdf)"
                                                  << "figure.pdf"
                                                  << "pdf";
    }
    void save() {
        QFETCH(QString, typed);
        QFETCH(QString, kind);
        QFETCH(QString, written);
        QFETCH(QString, format);
        PlotView view;
        view.resize(900, 600);
        // Shown and exposed first, so that the layout has given the plot its final size before the
        // picture is compared with it.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        PlotPresenter presenter(&view);
        drawRun(presenter);

        QString offered;
        QString offered_kind;
        ModalAnswerer answerer;
        // Capturing by reference is fine here, as savePlot() runs the dialog before it returns.
        // The offered name and kind are read before chooseFile() changes them.
        answerer.expect({[&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(files);
            offered = files->selectedFiles().value(0);
            offered_kind = files->selectedNameFilter();
            chooseFile(typed, kind)(dialog);
        }});
        const PlotPresenter::SaveOutcome outcome =
            presenter.savePlot(&view, PlotPresenter::defaultPlotPath(tmp->path(), "Cell A"));
        QCOMPARE(answerer.unexpected(), 0);
        QCOMPARE(answerer.shown().value(0).title, QStringLiteral("Save Plot"));
        QCOMPARE(offered, path("Cell A Plot.png"));
        QCOMPARE(offered_kind, QStringLiteral("PNG image (*.png)"));
        QVERIFY(outcome.chosen);
        QVERIFY2(outcome.saved, qPrintable(outcome.message));
        QCOMPARE(outcome.path, path(written));
        // Exactly one file: neither a temporary one nor one under the name typed without its
        // suffix may remain.
        QCOMPARE(testutil::filesUnder(tmp->path()), QStringList{written});

        const testutil::Picture picture = readPicture(path(written));
        QVERIFY2(!picture.image.isNull(), qPrintable(picture.problem));
        QCOMPARE(picture.format, format);
        // As shown: the plot's size on screen.
        QCOMPARE(picture.image.size(), view.getGraph()->size());
        for (int k = 0; k < 2; ++k)
            QVERIFY(pixelsNear(picture.image, PixelCurves::colour(k, 2)) > 100);
    }

    // A file that exists is replaced only after Yes; No returns to the
    // dialog, where cancelling leaves everything as it was.
    void replaceAsks_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("typed");
        QTest::newRow("Yes replaces") << true << "Cell A Plot.png";
        QTest::newRow("No keeps the file") << false << "Cell A Plot.png";
        // The question is about the file written, the suffix added.
        QTest::newRow("name typed without its suffix") << false << "Cell A Plot";
    }
    void replaceAsks() {
        QFETCH(bool, yes);
        QFETCH(QString, typed);
        // These bytes are no PNG, so the signature check after Yes can pass only if the file was
        // really rewritten.
        const QByteArray old("earlier picture");
        QVERIFY(writeBytes(path("Cell A Plot.png"), old));
        PlotView view;
        view.resize(800, 500);
        PlotPresenter presenter(&view);
        drawRun(presenter);

        ModalAnswerer answerer;
        // Answers are used in the order queued and must be in place before savePlot() blocks. Yes
        // needs two dialogs; No needs three, because the file dialog comes back and Escape closes
        // it.
        answerer.expect({chooseFile(typed)});
        if (yes) {
            answerer.expect({ModalAnswerer::clickYes});
        } else {
            answerer.expect({ModalAnswerer::clickNo, ModalAnswerer::pressEscape});
        }
        const PlotPresenter::SaveOutcome outcome =
            presenter.savePlot(&view, PlotPresenter::defaultPlotPath(tmp->path(), "Cell A"));
        QCOMPARE(answerer.unexpected(), 0);
        // Nothing left pending proves that each expected dialog appeared, including the file
        // dialog's return after No.
        QCOMPARE(answerer.pending(), 0);
        // Entry 0 is the file dialog, entry 1 the question about replacing.
        QCOMPARE(answerer.shown().value(1).class_name, QStringLiteral("QMessageBox"));
        QVERIFY(answerer.shown().value(1).text.contains(QStringLiteral("already exists")));
        // After No and Escape the outcome counts as nothing chosen, although a name had been typed
        // and accepted once.
        QCOMPARE(outcome.chosen, yes);
        QCOMPARE(outcome.saved, yes);
        if (yes)
            QVERIFY(readAll(path("Cell A Plot.png")).startsWith("\x89PNG"));
        else
            QCOMPARE(readAll(path("Cell A Plot.png")), old);
        // Still a single file in both cases: the panel asks, and does not fall back on a numbered
        // name such as "Cell A Plot (2).png".
        QCOMPARE(testutil::filesUnder(tmp->path()), QStringList{"Cell A Plot.png"});
    }

    void cancel() {
        PlotView view;
        PlotPresenter presenter(&view);
        drawRun(presenter);
        ModalAnswerer answerer;
        answerer.expect({ModalAnswerer::pressEscape});
        const PlotPresenter::SaveOutcome outcome =
            presenter.savePlot(&view, PlotPresenter::defaultPlotPath(tmp->path(), "Cell A"));
        // One answer means that Escape ended the matter, with no further dialog after it.
        QCOMPARE(answerer.answered(), 1);
        QVERIFY(!outcome.chosen);
        QVERIFY(!outcome.saved);
        QCOMPARE(testutil::filesUnder(tmp->path()), QStringList{});
    }
};

QTEST_MAIN(SavePlotTest)
#include "tst_SavePlot.moc"
