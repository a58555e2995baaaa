// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of a run as a table: the summary file's header, rows and
// empty cells, its name and numbering, a write that fails, the mean and
// sample standard deviation per direction, the display texts and the
// aligned table of voltrace-cli.

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "engine/CellFigures.h"
#include "engine/FiguresSummary.h"
#include "records/DataExport.h"
#include "records/FileFunctions.h"
#include "records/MeasurementRecords.h"
#include "TestFiles.h"

using testutil::filesUnder;
using testutil::readAll;
using testutil::writeBytes;
using voltrace::CellConditions;
using voltrace::DataExport;
using voltrace::FiguresSummary;
using voltrace::FileFunctions;
using voltrace::LegFigures;
using voltrace::PixelFigures;
using voltrace::SweepDirection;

using Figures = QVector<PixelFigures>;
using Log = QVector<DataExport::LogEntry>;
using LegEdit = std::function<void(LegFigures&)>;
using MakeFigures = std::function<Figures()>;
Q_DECLARE_METATYPE(LegEdit)
Q_DECLARE_METATYPE(MakeFigures)

namespace {

const QString kHeader = QStringLiteral(
    "Pixel,Sweep,Voc (V),Isc (A),Jsc (mA/cm2),Vmp (V),Imp (A),Pmax (W),FF,PCE (%),Rs (Ohm),"
    "Rsh (Ohm),HI,Area (cm2),Irradiance (mW/cm2),Note");

// A lit cell's leg with every figure, as 0.25 cm2 under 100 mW/cm2 give them.
LegFigures cellLeg(SweepDirection direction) {
    LegFigures leg;
    leg.direction = direction;
    leg.voc = 0.6125;
    leg.isc = 0.0046;
    leg.jsc = 18.4;
    leg.vmp = 0.5;
    leg.imp = 0.0041;
    leg.pmax = 0.00205;
    leg.ff = 0.7276;
    leg.pce = 8.2;
    leg.rs = 2.5;
    leg.rsh = 1500.0;
    return leg;
}

// A leg without a single figure.
LegFigures noFigures(SweepDirection direction, const QString& note) {
    LegFigures leg;
    leg.direction = direction;
    leg.note = note;
    return leg;
}

PixelFigures pixel(int number, QVector<LegFigures> legs) {
    return PixelFigures{number, legs};
}

const double kNone = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestFiguresSummary : public QObject {
    Q_OBJECT

private:
    QTemporaryDir* tmp = nullptr;
    QString out() const { return tmp->path(); }

private slots:
    void init();
    void cleanup();

    void header();
    void rows_data();
    void rows();
    void anyFigures_data();
    void anyFigures();
    void fileText();
    void numbering_data();
    void numbering();
    void noFiguresNoFile_data();
    void noFiguresNoFile();
    void failedWrite_data();
    void failedWrite();
    void saveAfterData_data();
    void saveAfterData();
    void spreads_data();
    void spreads();
    void displayNumber_data();
    void displayNumber();
    void displayRow_data();
    void displayRow();
    void alignedTable();
    void alignedTableColumns_data();
    void alignedTableColumns();
};

void TestFiguresSummary::init() {
    tmp = new QTemporaryDir;
    QVERIFY(tmp->isValid());
    FileFunctions::setWriteFault(-1, 0);
}

void TestFiguresSummary::cleanup() {
    FileFunctions::setWriteFault(-1, 0);
    delete tmp;
    tmp = nullptr;
}

void TestFiguresSummary::header() {
    QCOMPARE(FiguresSummary::header().join(QLatin1Char(',')), kHeader);
    QCOMPARE(FiguresSummary::header().size(), 16);
}

void TestFiguresSummary::rows_data() {
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<LegEdit>("edit");
    QTest::addColumn<double>("area");
    QTest::addColumn<double>("irradiance");
    QTest::addColumn<QString>("row"); // the cells joined by commas

    const LegEdit none = [](LegFigures&) {};
    QTest::newRow("every figure, forward")
        << false << none << 0.25 << 100.0
        << "4,forward,0.6125,0.0046,18.4,0.5,0.0041,0.00205,0.7276,8.2,2.5,1500.0,,0.25,100.0,";
    QTest::newRow("reverse leg with its hysteresis index")
        << true << LegEdit([](LegFigures& l) { l.hi = 0.125; }) << 0.25 << 100.0
        << "4,reverse,0.6125,0.0046,18.4,0.5,0.0041,0.00205,0.7276,8.2,2.5,1500.0,0.125,0.25,100."
           "0,";
    // The index compares the reverse leg with the forward one: a forward
    // row never shows one.
    QTest::newRow("no hysteresis index on a forward row")
        << false << LegEdit([](LegFigures& l) { l.hi = 0.125; }) << 0.25 << 100.0
        << "4,forward,0.6125,0.0046,18.4,0.5,0.0041,0.00205,0.7276,8.2,2.5,1500.0,,0.25,100.0,";
    QTest::newRow("no area: no Jsc, no PCE, no area") << false << LegEdit([](LegFigures& l) {
        l.jsc.reset();
        l.pce.reset();
    }) << 0.0 << 100.0 << "4,forward,0.6125,0.0046,,0.5,0.0041,0.00205,0.7276,,2.5,1500.0,,,100.0,";
    QTest::newRow("figures that cannot be had, with the reason")
        << false << LegEdit([](LegFigures& l) {
               l.voc.reset();
               l.ff.reset();
               l.pce.reset();
               l.rs.reset();
               l.note = QStringLiteral("Voc beyond the sweep");
           })
        << 0.25 << 50.0
        << "4,forward,,0.0046,18.4,0.5,0.0041,0.00205,,,,1500.0,,0.25,50.0,Voc beyond the sweep";
    QTest::newRow("numbers in the data files' texts")
        << false << LegEdit([](LegFigures& l) {
               l.voc = -0.5;
               l.isc = 1.5e-07;
               l.jsc = 0.00012;
               l.vmp = -0.4;
               l.imp = 1.2e-07;
               l.pmax = 4.8e-08;
               l.ff = 0.64;
               l.pce = 0.0048;
               l.rs = 1e+16;
               l.rsh = 30000000.0;
           })
        << 1.0 << 0.1
        << "4,forward,-0.5,1.5e-07,0.00012,-0.4,1.2e-07,4.8e-08,0.64,0.0048,1e+16,30000000.0,,1.0,"
           "0.1,";
    QTest::newRow("note with a comma is quoted in the file, not here")
        << true << LegEdit([](LegFigures& l) {
               l = LegFigures{};
               l.direction = SweepDirection::Reverse;
               l.note = QStringLiteral("no power generated, a resistor?");
           })
        << 0.25 << 100.0 << "4,reverse,,,,,,,,,,,,0.25,100.0,no power generated, a resistor?";
}

void TestFiguresSummary::rows() {
    QFETCH(bool, reverse);
    const SweepDirection direction = reverse ? SweepDirection::Reverse : SweepDirection::Forward;
    QFETCH(LegEdit, edit);
    QFETCH(double, area);
    QFETCH(double, irradiance);
    QFETCH(QString, row);
    LegFigures leg = cellLeg(direction);
    edit(leg);
    const QVector<QStringList> got =
        FiguresSummary::rows({pixel(4, {leg})}, CellConditions{area, irradiance});
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.first().size(), 16);
    QCOMPARE(got.first().join(QLatin1Char(',')), row);
}

void TestFiguresSummary::anyFigures_data() {
    QTest::addColumn<MakeFigures>("make");
    QTest::addColumn<bool>("any");
    QTest::newRow("no pixels") << MakeFigures([=] { return Figures{}; }) << false;
    QTest::newRow("a pixel without legs")
        << MakeFigures([=] { return Figures{pixel(1, {})}; }) << false;
    QTest::newRow("resistors: notes only") << MakeFigures([=] {
        return Figures{pixel(1, {noFigures(SweepDirection::Forward, "no power generated")}),
                       pixel(2, {noFigures(SweepDirection::Forward, "no power generated")})};
    }) << false;
    LegFigures voc_only = noFigures(SweepDirection::Reverse, "no power generated");
    voc_only.voc = 0.5;
    QTest::newRow("one figure on the last leg") << MakeFigures([=] {
        return Figures{pixel(1, {noFigures(SweepDirection::Forward, "no power generated")}),
                       pixel(2, {noFigures(SweepDirection::Forward, "x"), voc_only})};
    }) << true;
    QTest::newRow("a cell") << MakeFigures([=] {
        return Figures{pixel(3, {cellLeg(SweepDirection::Forward)})};
    }) << true;
}

void TestFiguresSummary::anyFigures() {
    QFETCH(MakeFigures, make);
    const Figures figures = make();
    QFETCH(bool, any);
    QCOMPARE(FiguresSummary::anyFigures(figures), any);
}

// The whole file: the header, one row per pixel and leg in the record's
// order, CRLF after every row as in the data files, a field with a comma
// in double quotes.
void TestFiguresSummary::fileText() {
    LegFigures reverse = cellLeg(SweepDirection::Reverse);
    reverse.hi = -0.05;
    reverse.voc = 0.625;
    const Figures figures{
        pixel(3, {cellLeg(SweepDirection::Forward), reverse}),
        pixel(1, {noFigures(SweepDirection::Forward, "no power generated, \"dark\""),
                  noFigures(SweepDirection::Reverse, "no power generated")})};
    const std::optional<FileFunctions::SaveOutcome> saved =
        FiguresSummary::save(figures, CellConditions{0.25, 100.0}, out(), "Device 1");
    QVERIFY(saved);
    QVERIFY2(saved->ok, qPrintable(saved->error));
    QCOMPARE(saved->path, out() + "/Device 1 Summary.csv");
    QCOMPARE(readAll(saved->path),
             (kHeader + "\r\n" +
              "3,forward,0.6125,0.0046,18.4,0.5,0.0041,0.00205,0.7276,8.2,2.5,1500.0,,0.25,100.0,"
              "\r\n" +
              "3,reverse,0.625,0.0046,18.4,0.5,0.0041,0.00205,0.7276,8.2,2.5,1500.0,-0.05,0.25,"
              "100.0,\r\n" +
              "1,forward,,,,,,,,,,,,0.25,100.0,\"no power generated, \"\"dark\"\"\"\r\n" +
              "1,reverse,,,,,,,,,,,,0.25,100.0,no power generated\r\n")
                 .toUtf8());
}

void TestFiguresSummary::numbering_data() {
    QTest::addColumn<QStringList>("taken"); // files there before the save
    QTest::addColumn<QString>("written");
    QTest::newRow("free name") << QStringList{} << "Dev Summary.csv";
    QTest::newRow("taken once") << QStringList{"Dev Summary.csv"} << "Dev Summary (2).csv";
    QTest::newRow("taken twice") << QStringList{"Dev Summary.csv", "Dev Summary (2).csv"}
                                 << "Dev Summary (3).csv";
    // The pixel files of the same label take their own numbers.
    QTest::newRow("pixel files beside it")
        << QStringList{"Dev Pixel 1.csv", "Dev Pixel 1 (2).csv"} << "Dev Summary.csv";
    QTest::newRow("a folder of that name")
        << QStringList{"Dev Summary.csv/x"} << "Dev Summary (2).csv";
}

void TestFiguresSummary::numbering() {
    QFETCH(QStringList, taken);
    QFETCH(QString, written);
    for (const QString& name : taken)
        QVERIFY(writeBytes(out() + QLatin1Char('/') + name, "before"));
    const Figures figures{pixel(2, {cellLeg(SweepDirection::Forward)})};
    const std::optional<FileFunctions::SaveOutcome> saved =
        FiguresSummary::save(figures, CellConditions{0.25, 100.0}, out() + "/", "Dev");
    QVERIFY(saved && saved->ok);
    QCOMPARE(saved->path, out() + QLatin1Char('/') + written);
    QVERIFY(readAll(saved->path).startsWith(kHeader.toUtf8() + "\r\n2,forward,"));
    // Nothing that was there is touched.
    for (const QString& name : taken)
        QCOMPARE(readAll(out() + QLatin1Char('/') + name), QByteArray("before"));
    QStringList expected = taken + QStringList{written};
    expected.sort();
    QCOMPARE(filesUnder(out()), expected);
}

void TestFiguresSummary::noFiguresNoFile_data() {
    QTest::addColumn<MakeFigures>("make");
    QTest::newRow("no pixels") << MakeFigures([=] { return Figures{}; });
    QTest::newRow("resistors") << MakeFigures([=] {
        return Figures{pixel(1, {noFigures(SweepDirection::Forward, "no power generated")}),
                       pixel(2, {noFigures(SweepDirection::Reverse, "no power generated")})};
    });
}

void TestFiguresSummary::noFiguresNoFile() {
    QFETCH(MakeFigures, make);
    const Figures figures = make();
    QVERIFY(!FiguresSummary::save(figures, CellConditions{}, out(), "Dev"));
    QVERIFY(!FiguresSummary::saveTo(figures, CellConditions{}, out() + "/chosen.csv"));
    // A record of pixels without figures: no file and no message.
    voltrace::ResultRecord result;
    voltrace::PixelRecord resistor(false);
    for (int i = 0; i <= 10; ++i)
        resistor.append(voltrace::Point{voltrace::Reading::measured(i * 0.1),
                                        voltrace::Reading::measured(i * 0.1 / 1e3),
                                        voltrace::Reading::notMeasured()});
    result.insert(1, resistor);
    QString written = QStringLiteral("untouched");
    QCOMPARE(FiguresSummary::saveAfterData(result, CellConditions{}, out(), "Dev", &written),
             Log{});
    QCOMPARE(written, QStringLiteral("untouched"));
    QCOMPARE(filesUnder(out()), QStringList{});
}

void TestFiguresSummary::failedWrite_data() {
    QTest::addColumn<qint64>("after"); // bytes written before the failure
    QTest::addColumn<int>("error");
    QTest::newRow("disk full at once") << qint64(0) << ENOSPC;
    QTest::newRow("disk full after the header") << qint64(200) << ENOSPC;
    QTest::newRow("input/output error") << qint64(10) << EIO;
}

// A summary that cannot be written names the file and the system's reason,
// and leaves nothing behind under any name.
void TestFiguresSummary::failedWrite() {
    QFETCH(qint64, after);
    QFETCH(int, error);
    const Figures figures{pixel(1, {cellLeg(SweepDirection::Forward)}),
                          pixel(2, {cellLeg(SweepDirection::Forward)})};
    FileFunctions::setWriteFault(after, error);
    const std::optional<FileFunctions::SaveOutcome> saved =
        FiguresSummary::save(figures, CellConditions{0.25, 100.0}, out(), "Dev");
    FileFunctions::setWriteFault(-1, 0);
    QVERIFY(saved);
    QVERIFY(!saved->ok);
    QCOMPARE(saved->error, out() + "/Dev Summary.csv: " + qt_error_string(error));
    QCOMPARE(filesUnder(out()), QStringList{});
}

void TestFiguresSummary::saveAfterData_data() {
    QTest::addColumn<qint64>("fault_after"); // bytes before the write fails; -1: none
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("taken"); // files there before
    QTest::addColumn<QString>("written");   // empty: none
    QTest::newRow("written beside the data")
        << qint64(-1) << 0 << QStringList{"Dev Pixel 1.csv"} << "Dev Summary.csv";
    QTest::newRow("a taken name numbered")
        << qint64(-1) << 0 << QStringList{"Dev Summary.csv", "Dev Summary (2).csv"}
        << "Dev Summary (3).csv";
    QTest::newRow("disk full") << qint64(100) << ENOSPC << QStringList{} << "";
    QTest::newRow("input/output error at once") << qint64(0) << EIO << QStringList{} << "";
}

// After the data files of a run of cells: the summary of the record's
// figures under the conditions given, or the two red entries saying which
// file failed and why.
void TestFiguresSummary::saveAfterData() {
    QFETCH(qint64, fault_after);
    QFETCH(int, error);
    QFETCH(QStringList, taken);
    QFETCH(QString, written);
    for (const QString& name : taken)
        QVERIFY(writeBytes(out() + QLatin1Char('/') + name, "before"));
    // Two lit cells without series resistance, whose currents have a closed
    // form; a third pixel a resistor.
    voltrace::ResultRecord result;
    for (const double photocurrent : {0.02, 0.015, 0.0}) {
        voltrace::PixelRecord record(false);
        for (int i = 0; i <= 80; ++i) {
            const double v = i * 0.01;
            const double current =
                photocurrent > 0.0
                    ? 1e-10 * (std::exp(v / (1.5 * 0.025852)) - 1.0) + v / 1e3 - photocurrent
                    : v / 50.0;
            record.append(voltrace::Point{voltrace::Reading::measured(v),
                                          voltrace::Reading::measured(current),
                                          voltrace::Reading::notMeasured()});
        }
        result.insert(result.size() + 1, record);
    }
    const CellConditions conditions{0.16, 85.0};
    FileFunctions::setWriteFault(fault_after, error);
    QString path = QStringLiteral("untouched");
    const Log log = FiguresSummary::saveAfterData(result, conditions, out(), "Dev", &path);
    FileFunctions::setWriteFault(-1, 0);

    QStringList files = taken;
    if (written.isEmpty()) {
        QCOMPARE(log, (Log{{"Error saving summary file.", true},
                           {out() + "/Dev Summary.csv: " + qt_error_string(error), true}}));
        QCOMPARE(path, QStringLiteral("untouched"));
    } else {
        QCOMPARE(log, Log{});
        QCOMPARE(path, out() + QLatin1Char('/') + written);
        files.append(written);
        // The rows are the figures of the record's pixels, in its order.
        const QVector<PixelFigures> figures =
            voltrace::CellFigures::forPixels(result.items(), conditions);
        QVERIFY(FiguresSummary::anyFigures(figures));
        QByteArray expected = kHeader.toUtf8() + "\r\n";
        for (const QStringList& row : FiguresSummary::rows(figures, conditions))
            expected += row.join(QLatin1Char(',')).toUtf8() + "\r\n";
        QCOMPARE(readAll(path), expected);
        QVERIFY(expected.contains("\r\n1,forward,0.7"));
        QVERIFY(expected.contains(",0.16,85.0,"));
    }
    files.sort();
    QCOMPARE(filesUnder(out()), files);
}

void TestFiguresSummary::spreads_data() {
    QTest::addColumn<MakeFigures>("make");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("figure"); // 0 Voc ... 9 Rsh
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("mean"); // NaN: none
    QTest::addColumn<double>("deviation");

    const auto legWith = [](SweepDirection d, double voc, double pce) {
        LegFigures l = cellLeg(d);
        l.voc = voc;
        l.pce = pce;
        return l;
    };
    const Figures three{
        pixel(1, {legWith(SweepDirection::Forward, 0.60, 8.0),
                  legWith(SweepDirection::Reverse, 0.62, 9.0)}),
        pixel(2, {legWith(SweepDirection::Forward, 0.62, 10.0),
                  legWith(SweepDirection::Reverse, 0.64, 11.0)}),
        pixel(3, {legWith(SweepDirection::Forward, 0.64, 12.0),
                  noFigures(SweepDirection::Reverse, "no power generated")}),
    };
    // Sample deviation of 0.60, 0.62, 0.64: 0.02; of 8, 10, 12: 2.
    QTest::newRow("Voc forward over three pixels")
        << MakeFigures([=] { return three; }) << false << 0 << 3 << 0.62 << 0.02;
    QTest::newRow("PCE forward over three pixels")
        << MakeFigures([=] { return three; }) << false << 7 << 3 << 10.0 << 2.0;
    // Pixel 3's reverse leg has no figures: two pixels count.
    QTest::newRow("PCE reverse over the two that have it")
        << MakeFigures([=] { return three; }) << true << 7 << 2 << 10.0 << std::sqrt(2.0);
    QTest::newRow("same figure everywhere: no spread")
        << MakeFigures([=] { return three; }) << false << 9 << 3 << 1500.0 << 0.0;
    const Figures one{pixel(5, {legWith(SweepDirection::Reverse, 0.55, 7.0)})};
    QTest::newRow("one pixel: a mean, no deviation")
        << MakeFigures([=] { return one; }) << true << 0 << 1 << 0.55 << kNone;
    QTest::newRow("no leg of that direction")
        << MakeFigures([=] { return one; }) << false << 0 << 0 << kNone << kNone;
    LegFigures no_area = cellLeg(SweepDirection::Forward);
    no_area.jsc.reset();
    QTest::newRow("a figure no pixel has") << MakeFigures([=] {
        return Figures{pixel(1, {no_area}), pixel(2, {no_area})};
    }) << false << 2 << 0 << kNone << kNone;
    QTest::newRow("Rs is the ninth")
        << MakeFigures([=] { return Figures{pixel(1, {cellLeg(SweepDirection::Forward)})}; })
        << false << 8 << 1 << 2.5 << kNone;
}

void TestFiguresSummary::spreads() {
    QFETCH(MakeFigures, make);
    const Figures figures = make();
    QFETCH(bool, reverse);
    const SweepDirection direction = reverse ? SweepDirection::Reverse : SweepDirection::Forward;
    QFETCH(int, figure);
    QFETCH(int, count);
    QFETCH(double, mean);
    QFETCH(double, deviation);
    const QVector<FiguresSummary::Spread> got = FiguresSummary::spreads(figures, direction);
    QCOMPARE(got.size(), 10);
    const FiguresSummary::Spread& s = got.at(figure);
    QCOMPARE(s.count, count);
    QCOMPARE(s.mean.has_value(), !std::isnan(mean));
    if (s.mean)
        QVERIFY2(std::abs(*s.mean - mean) <= 1e-12 * std::max(1.0, std::abs(mean)),
                 qPrintable(QString::number(*s.mean, 'g', 17)));
    QCOMPARE(s.deviation.has_value(), !std::isnan(deviation));
    if (s.deviation)
        QVERIFY2(std::abs(*s.deviation - deviation) <= 1e-12 * std::max(1.0, deviation),
                 qPrintable(QString::number(*s.deviation, 'g', 17)));
}

void TestFiguresSummary::displayNumber_data() {
    QTest::addColumn<int>("column"); // in the header
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("Voc to a tenth of a millivolt") << 2 << 0.61234567 << "0.6123";
    QTest::newRow("negative Voc") << 2 << -0.5 << "-0.5000";
    QTest::newRow("Voc rounding to zero has no sign") << 2 << -0.00001 << "0.0000";
    QTest::newRow("Vmp") << 5 << 0.49996 << "0.5000";
    QTest::newRow("Isc in milliamperes") << 3 << 0.018234 << "18.23e-3";
    QTest::newRow("Isc in nanoamperes") << 3 << 1.5e-07 << "150.0e-9";
    QTest::newRow("Isc of some amperes") << 3 << 1.23456 << "1.235";
    QTest::newRow("Isc in tenths of an ampere") << 3 << 0.51234 << "0.5123";
    QTest::newRow("Isc rounding up to the next decade") << 3 << 0.0099996 << "10.00e-3";
    QTest::newRow("Imp rounding up to the next group") << 6 << 0.00099996 << "1.000e-3";
    QTest::newRow("Pmax in microwatts") << 7 << 4.8e-05 << "48.00e-6";
    QTest::newRow("Pmax of zero") << 7 << 0.0 << "0.000";
    QTest::newRow("Jsc in mA/cm2") << 4 << 18.4 << "18.40";
    QTest::newRow("small Jsc") << 4 << 0.0012346 << "1.235e-3";
    QTest::newRow("FF") << 8 << 0.72764 << "0.728";
    QTest::newRow("tiny FF keeps its digits") << 8 << 0.0012345 << "1.23e-3";
    QTest::newRow("PCE") << 9 << 8.456 << "8.46";
    QTest::newRow("tiny PCE keeps its digits") << 9 << 0.00412 << "4.12e-3";
    QTest::newRow("Rs in ohms") << 10 << 2.45678 << "2.457";
    QTest::newRow("Rs of hundreds of ohms") << 10 << 412.34 << "412.3";
    QTest::newRow("Rsh in kilohms") << 11 << 1500.0 << "1.500e3";
    QTest::newRow("Rsh in megohms") << 11 << 2.5e6 << "2.500e6";
    QTest::newRow("Rsh rounding up to 1000") << 11 << 999.96 << "1.000e3";
    QTest::newRow("negative HI") << 12 << -0.05 << "-0.050";
    QTest::newRow("HI") << 12 << 0.12345 << "0.123";
    QTest::newRow("area as given") << 13 << 0.0725 << "0.0725";
    QTest::newRow("irradiance as given") << 14 << 100.0 << "100.0";
    QTest::newRow("not finite") << 3 << std::numeric_limits<double>::infinity() << "inf";
}

void TestFiguresSummary::displayNumber() {
    QFETCH(int, column);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(FiguresSummary::displayNumber(column, value), text);
}

void TestFiguresSummary::displayRow_data() {
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<double>("area");
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("a cell's forward leg")
        << false << 0.25
        << QStringList{"7",        "forward",  "0.6125", "4.600e-3", "18.40", "0.5000",
                       "4.100e-3", "2.050e-3", "0.728",  "8.20",     "2.500", "1.500e3",
                       "",         "0.25",     "100.0",  ""};
    QTest::newRow("reverse leg, no area")
        << true << 0.0
        << QStringList{"7",        "reverse",  "0.6125", "4.600e-3", "18.40", "0.5000",
                       "4.100e-3", "2.050e-3", "0.728",  "8.20",     "2.500", "1.500e3",
                       "0.200",    "",         "100.0",  ""};
}

// The window's table and voltrace-cli's show a leg with the same texts.
void TestFiguresSummary::displayRow() {
    QFETCH(bool, reverse);
    const SweepDirection direction = reverse ? SweepDirection::Reverse : SweepDirection::Forward;
    QFETCH(double, area);
    QFETCH(QStringList, cells);
    LegFigures leg = cellLeg(direction);
    leg.hi = 0.2;
    QCOMPARE(FiguresSummary::displayRow(7, leg, CellConditions{area, 100.0}), cells);
}

// One pixel's two legs, whole: the header, the rows, the mean and the
// deviation per direction; columns aligned, numbers to the right.
void TestFiguresSummary::alignedTable() {
    LegFigures reverse = cellLeg(SweepDirection::Reverse);
    reverse.hi = 0.2;
    reverse.note = QStringLiteral("Voc beyond the sweep");
    reverse.voc.reset();
    const QString table = FiguresSummary::alignedTable(
        {pixel(12, {cellLeg(SweepDirection::Forward), reverse})}, CellConditions{0.25, 100.0});
    const QStringList expected{
        "Pixel  Sweep    Voc (V)   Isc (A)  Jsc (mA/cm2)  Vmp (V)   Imp (A)  Pmax (W)     FF  "
        "PCE (%)  Rs (Ohm)  Rsh (Ohm)     HI  Area (cm2)  Irradiance (mW/cm2)  Note",
        "   12  forward   0.6125  4.600e-3         18.40   0.5000  4.100e-3  2.050e-3  0.728  "
        "   8.20     2.500    1.500e3               0.25                100.0",
        "   12  reverse           4.600e-3         18.40   0.5000  4.100e-3  2.050e-3  0.728  "
        "   8.20     2.500    1.500e3  0.200        0.25                100.0  Voc beyond the "
        "sweep",
        " mean  forward   0.6125  4.600e-3         18.40   0.5000  4.100e-3  2.050e-3  0.728  "
        "   8.20     2.500    1.500e3",
        "  std  forward",
        " mean  reverse           4.600e-3         18.40   0.5000  4.100e-3  2.050e-3  0.728  "
        "   8.20     2.500    1.500e3",
        "  std  reverse",
    };
    QCOMPARE(table.split(QLatin1Char('\n')), expected + QStringList{QString()});
}

void TestFiguresSummary::alignedTableColumns_data() {
    QTest::addColumn<MakeFigures>("make");
    QTest::addColumn<QStringList>("ends"); // the start of every row after the header

    LegFigures wide = cellLeg(SweepDirection::Forward);
    wide.isc = 1.5e-07;
    wide.rsh = 2.5e12;
    QTest::newRow("forward only: no reverse statistics") << MakeFigures([=] {
        return Figures{pixel(1, {cellLeg(SweepDirection::Forward)}), pixel(10, {wide})};
    }) << QStringList{"    1  forward", "   10  forward", " mean  forward", "  std  forward"};
    QTest::newRow("resistors among cells") << MakeFigures([=] {
        return Figures{pixel(2, {noFigures(SweepDirection::Forward, "no power generated")}),
                       pixel(3, {cellLeg(SweepDirection::Reverse)})};
    }) << QStringList{"    2  forward", "    3  reverse", " mean  reverse", "  std  reverse"};
}

// Every cell of a column ends where its heading ends (the note aside).
void TestFiguresSummary::alignedTableColumns() {
    QFETCH(MakeFigures, make);
    const Figures figures = make();
    QFETCH(QStringList, ends);
    const CellConditions conditions{1.0, 100.0};
    QStringList lines = FiguresSummary::alignedTable(figures, conditions).split('\n');
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), ends.size() + 1);
    const QString head = lines.first();
    for (int i = 0; i < ends.size(); ++i)
        QVERIFY2(lines.at(i + 1).startsWith(ends.at(i)), qPrintable(lines.at(i + 1)));
    // The heading "Irradiance (mW/cm2)" ends where the irradiance ends on
    // every row of a pixel, and the texts are the display texts.
    const int end = head.indexOf(QStringLiteral("Irradiance (mW/cm2)")) + 19;
    int row = 1;
    for (const PixelFigures& p : figures) {
        for (const LegFigures& leg : p.legs) {
            const QStringList cells = FiguresSummary::displayRow(p.pixel, leg, conditions);
            QCOMPARE(lines.at(row).mid(end - 5, 5), QStringLiteral("100.0"));
            for (const QString& cell : cells)
                QVERIFY2(lines.at(row).contains(cell), qPrintable(cell + " in " + lines.at(row)));
            ++row;
        }
    }
}

QTEST_GUILESS_MAIN(TestFiguresSummary)
#include "tst_FiguresSummary.moc"
