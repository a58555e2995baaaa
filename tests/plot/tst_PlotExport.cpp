// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the plot: a run drawn at once looks as the live plot leaves
// it, PNG and PDF files come out at the plot's size with the curves in their
// colours, an existing file is replaced only when the caller says so and is
// otherwise kept under a numbered name, and nothing half-written is left
// behind.

#include <cmath>

#include <QtTest>

#include "PictureFile.h"
#include "TestFiles.h"
#include "plot/DoubleYPlot.h"
#include "plot/PixelCurves.h"
#include "plot/PlotExport.h"
#include "plot/PlotLegend.h"
#include "records/MeasurementRecords.h"

using testutil::filesUnder;
using testutil::pixelsNear;
using testutil::readAll;
using testutil::readPicture;
using testutil::writeBytes;
using voltrace::PixelCurves;
using voltrace::PixelRecord;
using voltrace::PlotExport;
using voltrace::Point;
using voltrace::Reading;
using voltrace::ResultRecord;
using YAxis = DoubleYPlot::YAxis;

namespace {

// A run over pixels 4 and 9 of 2, 41 points each, with the secondary current
// measured: a diode-like primary current and a small, flat secondary one.
ResultRecord twoPixelRun(bool secondary) {
    ResultRecord result;
    for (int pixel : {4, 9}) {
        PixelRecord record(secondary, 41);
        for (int i = 0; i < 41; ++i) {
            const double v = -1.0 + 0.05 * i;
            const double scale = pixel == 4 ? 1.0 : 0.5;
            record.append(Point{
                Reading::measured(v), Reading::measured(scale * 1e-6 * (std::exp(3 * v) - 1.0)),
                secondary ? Reading::measured(2e-7 * v * scale) : Reading::notMeasured()});
        }
        result.insert(pixel, record);
    }
    return result;
}

std::unique_ptr<DoubleYPlot> drawnPlot(const QSize& size) {
    auto plot = std::make_unique<DoubleYPlot>(
        QStringLiteral("Voltage"), QStringLiteral("V"), QStringLiteral("Primary Current"),
        QStringLiteral("A"), QStringLiteral("Secondary Current"), QStringLiteral("A"));
    plot->resize(size);
    PixelCurves::draw(plot.get(), twoPixelRun(false), 2, false);
    return plot;
}

} // namespace

class PlotExportTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir* tmp = nullptr;
    QString path(const QString& name) const { return tmp->filePath(name); }

private slots:
    void init() {
        tmp = new QTemporaryDir;
        QVERIFY(tmp->isValid());
    }
    void cleanup() {
        delete tmp;
        tmp = nullptr;
    }

    // The whole run at once: per pixel a curve in the run's colours, names
    // and legend entries, and the data as measured.
    void drawResult_data() {
        QTest::addColumn<bool>("secondary");
        QTest::newRow("primary only") << false;
        QTest::newRow("with the secondary current") << true;
    }
    void drawResult() {
        QFETCH(bool, secondary);
        DoubleYPlot plot;
        // What a previous run left goes.
        plot.addCurve(YAxis::Primary, QPen(Qt::black), QStringLiteral("old"));
        const ResultRecord result = twoPixelRun(secondary);
        PixelCurves::draw(&plot, result, 3, secondary);

        const int per_pixel = secondary ? 2 : 1;
        QCOMPARE(plot.curveCount(), 2 * per_pixel);
        QCOMPARE(plot.getLegend()->labels(), (QStringList{"Pixel 4", "Pixel 9"}));
        QVector<int> ids;
        for (int id = 0; ids.size() < plot.curveCount() && id < 100; ++id) {
            if (plot.hasCurve(id))
                ids.append(id);
        }
        for (int k = 0; k < 2; ++k) {
            const PixelRecord& record = result.items().at(k).second;
            const QString name =
                QStringLiteral("Pixel ") + QString::number(result.items().at(k).first);
            const int primary = ids.at(k * per_pixel);
            QCOMPARE(plot.curveName(primary), name);
            QCOMPARE(plot.curveAxis(primary), YAxis::Primary);
            QCOMPARE(plot.curvePen(primary).color(), PixelCurves::colour(k, 3));
            QCOMPARE(plot.curvePen(primary).style(), Qt::SolidLine);
            QCOMPARE(plot.curvePen(primary).widthF(), 2.0);
            QCOMPARE(plot.curveX(primary), record.values(QStringLiteral("voltage")));
            QCOMPARE(plot.curveY(primary), record.values(QStringLiteral("primary_current")));
            if (secondary) {
                const int second = ids.at(k * per_pixel + 1);
                QCOMPARE(plot.curveName(second), name + QStringLiteral(" Second"));
                QCOMPARE(plot.curveAxis(second), YAxis::Secondary);
                QCOMPARE(plot.curvePen(second).color(), PixelCurves::colour(k, 3));
                QCOMPARE(plot.curvePen(second).style(), Qt::DashLine);
                QCOMPARE(plot.curveY(second), record.values(QStringLiteral("secondary_current")));
            }
        }
        QVERIFY(plot.autoRange());
    }

    void formatFor_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format"); // -1: none
        QTest::newRow("png") << "Cell A Plot.png" << int(PlotExport::Format::Png);
        QTest::newRow("PNG in capitals") << "plot.PNG" << int(PlotExport::Format::Png);
        QTest::newRow("pdf") << "Cell A Plot.pdf" << int(PlotExport::Format::Pdf);
        QTest::newRow("jpeg") << "plot.jpg" << -1;
        QTest::newRow("no extension") << "plot" << -1;
        QTest::newRow("png only in the folder") << "png/plot" << -1;
    }
    void formatFor() {
        QFETCH(QString, name);
        QFETCH(int, format);
        const auto found = PlotExport::formatFor(name);
        QCOMPARE(found ? int(*found) : -1, format);
    }

    // The file is the plot at its size, in the format its name asks for,
    // with both curves' colours in it.
    void picture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("size");
        QTest::newRow("png") << "Cell Plot.png"
                             << "png" << QSize(900, 600);
        QTest::newRow("pdf") << "Cell Plot.pdf"
                             << "pdf" << QSize(900, 600);
        QTest::newRow("small png") << "small.png"
                                   << "png" << QSize(500, 400);
        QTest::newRow("pdf named in capitals") << "CELL.PDF"
                                               << "pdf" << QSize(700, 500);
    }
    void picture() {
        QFETCH(QString, name);
        QFETCH(QString, format);
        QFETCH(QSize, size);
        auto plot = drawnPlot(size);
        const PlotExport::Outcome outcome =
            PlotExport::save(plot.get(), path(name), PlotExport::Existing::KeepAndNumber);
        QVERIFY2(outcome.saved, qPrintable(outcome.message));
        QCOMPARE(outcome.path, path(name));
        QCOMPARE(filesUnder(tmp->path()), QStringList{name});
        // Readable as any new file of the user's, like the data files.
        QFile reference(path("reference"));
        QVERIFY(reference.open(QIODevice::WriteOnly));
        reference.close();
        QCOMPARE(QFileInfo(outcome.path).permissions(), QFileInfo(path("reference")).permissions());

        const testutil::Picture picture = readPicture(outcome.path);
        QVERIFY2(!picture.image.isNull(), qPrintable(picture.problem));
        QCOMPARE(picture.format, format);
        QCOMPARE(picture.image.size(), size);
        for (int k = 0; k < 2; ++k) {
            const QColor colour = PixelCurves::colour(k, 2);
            const int count = pixelsNear(picture.image, colour);
            QVERIFY2(count > 150,
                     qPrintable(QStringLiteral("%1 pixels of %2").arg(count).arg(colour.name())));
        }
        // A white page with black axes around the curves.
        QVERIFY(pixelsNear(picture.image, Qt::white, 10) > size.width() * size.height() / 2);
        QVERIFY(pixelsNear(picture.image, Qt::black, 60) > 500);
    }

    // A taken name: replaced only when the caller says so, otherwise the
    // first free numbered name, as the data files are numbered.
    void existingFile_data() {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<int>("existing");
        QTest::addColumn<QString>("written");
        QTest::newRow("replace") << QStringList{"Plot.png"} << int(PlotExport::Existing::Replace)
                                 << "Plot.png";
        QTest::newRow("keep: (2)") << QStringList{"Plot.png"}
                                   << int(PlotExport::Existing::KeepAndNumber) << "Plot (2).png";
        QTest::newRow("keep: (3)") << QStringList{"Plot.png", "Plot (2).png"}
                                   << int(PlotExport::Existing::KeepAndNumber) << "Plot (3).png";
        QTest::newRow("keep: free name") << QStringList{"Plot (2).png"}
                                         << int(PlotExport::Existing::KeepAndNumber) << "Plot.png";
    }
    void existingFile() {
        QFETCH(QStringList, taken);
        QFETCH(int, existing);
        QFETCH(QString, written);
        const QByteArray old("earlier picture");
        for (const QString& name : taken)
            QVERIFY(writeBytes(path(name), old));
        auto plot = drawnPlot(QSize(600, 400));
        const PlotExport::Outcome outcome =
            PlotExport::save(plot.get(), path("Plot.png"), PlotExport::Existing(existing));
        QVERIFY2(outcome.saved, qPrintable(outcome.message));
        QCOMPARE(outcome.path, path(written));
        QVERIFY(readAll(path(written)).startsWith("\x89PNG"));
        for (const QString& name : taken) {
            if (name != written)
                QCOMPARE(readAll(path(name)), old);
        }
        QStringList expected = taken;
        if (!expected.contains(written))
            expected.append(written);
        expected.sort();
        QCOMPARE(filesUnder(tmp->path()), expected);
    }

    // Nothing is written, and nothing is left behind, when the name or the
    // folder will not do.
    void refused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("jpeg") << "Plot.jpg" << PlotExport::extensionMessage();
        QTest::newRow("no extension") << "Plot" << PlotExport::extensionMessage();
        QTest::newRow("missing folder") << "nowhere/Plot.png"
                                        << "Save directory does not exist";
    }
    void refused() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        auto plot = drawnPlot(QSize(600, 400));
        const PlotExport::Outcome outcome =
            PlotExport::save(plot.get(), path(name), PlotExport::Existing::KeepAndNumber);
        QVERIFY(!outcome.saved);
        QCOMPARE(outcome.message, message);
        QCOMPARE(filesUnder(tmp->path()), QStringList{});
    }
};

QTEST_MAIN(PlotExportTest)
#include "tst_PlotExport.moc"
