// SPDX-License-Identifier: GPL-3.0-or-later
// Time to write the picture of a long run: 12 pixels of 2,000 points each,
// primary and secondary currents, drawn as the window and voltrace-cli draw
// them and written to PNG and to PDF through the same code as "Save Plot"
// and measure --plot. Prints the median of several writes for each format,
// at voltrace-cli's size (1200 x 800) and at a maximised window's plot size
// (about 1450 x 1000), in the linear and the log view, with the file sizes.
// Reference: a save should not keep the user waiting, i.e. stay well under
// one second.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include "plot/DoubleYPlot.h"
#include "plot/PixelCurves.h"
#include "plot/PlotExport.h"
#include "records/MeasurementRecords.h"

using voltrace::PixelCurves;
using voltrace::PixelRecord;
using voltrace::PlotExport;
using voltrace::Point;
using voltrace::Reading;
using voltrace::ResultRecord;

namespace {

constexpr int kPixels = 12;
constexpr int kPoints = 2000;
constexpr int kRepeats = 7;

// A diode per pixel with a little noise, swept from -1 V to 1 V and back.
ResultRecord longRun() {
    ResultRecord result;
    for (int pixel = 1; pixel <= kPixels; ++pixel) {
        PixelRecord record(true, kPoints);
        for (int i = 0; i < kPoints; ++i) {
            const int half = kPoints / 2;
            const double t =
                i < half ? double(i) / (half - 1) : double(kPoints - 1 - i) / (half - 1);
            const double v = -1.0 + 2.0 * t;
            const double noise = 1e-9 * std::sin(i * 12.9898 + pixel);
            const double i1 = pixel * 1e-9 * (std::exp(v / 0.05) - 1.0) + noise;
            const double i2 = 1e-4 + 1e-7 * std::sin(i * 0.01 + pixel);
            record.append(
                Point{Reading::measured(v), Reading::measured(i1), Reading::measured(i2)});
        }
        result.insert(pixel, record);
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const ResultRecord result = longRun();

    std::printf("Writing a plot of %d pixels x %d points (primary and secondary), median of %d\n",
                kPixels, kPoints, kRepeats);
    std::printf("%-10s %-7s %-6s %10s %12s\n", "size", "view", "format", "ms", "file kB");
    for (const QSize size : {QSize(1200, 800), QSize(1450, 1000)}) {
        for (const bool log_view : {false, true}) {
            DoubleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"),
                             QStringLiteral("Primary Current"), QStringLiteral("A"),
                             QStringLiteral("Secondary Current"), QStringLiteral("A"));
            plot.resize(size);
            PixelCurves::draw(&plot, result, kPixels, true);
            plot.setLogCurrent(log_view);
            plot.replotNow();
            for (const char* suffix : {"png", "pdf"}) {
                std::vector<double> times;
                qint64 bytes = 0;
                for (int r = 0; r < kRepeats; ++r) {
                    const QString path = folder.filePath(
                        QStringLiteral("plot-%1.%2").arg(r).arg(QLatin1String(suffix)));
                    QElapsedTimer timer;
                    timer.start();
                    const PlotExport::Outcome outcome =
                        PlotExport::save(&plot, path, PlotExport::Existing::Replace);
                    times.push_back(timer.nsecsElapsed() / 1e6);
                    if (!outcome.saved) {
                        std::fprintf(stderr, "not saved: %s\n", qPrintable(outcome.message));
                        return 1;
                    }
                    bytes = QFileInfo(path).size();
                }
                std::printf("%4dx%-5d %-7s %-6s %10.1f %12.1f\n", size.width(), size.height(),
                            log_view ? "log" : "linear", suffix, median(times), bytes / 1024.0);
            }
        }
    }
    return 0;
}
