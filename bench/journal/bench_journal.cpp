// SPDX-License-Identifier: GPL-3.0-or-later
// The cost the run journal puts on the engine's worker thread: one append per
// measured point (formatting the point into memory, and every second handing
// the text to the operating system), and the write at the end of a pixel.
// 200,000 points of a run with the secondary current measured, in 100 pixels
// of 2,000 points, into a journal in a temporary folder: once as fast as the
// points can come, and once at the engine's pace, where a clock that moves
// 2 ms per point makes the once-a-second write happen every 500 points. The
// goal is well under 20 µs per point; the fastest point the engine can take
// is about 2,000 µs (two commands with the 1 ms pause before each).
//
// Prints its figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>

#include "quellin/Clock.h"
#include "records/MeasurementRecords.h"
#include "records/RunJournal.h"
#include "records/SettingsRecord.h"

using voltrace::Point;
using voltrace::Reading;
using voltrace::RunJournal;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kPixels = 100;
constexpr int kPointsPerPixel = 2000;
constexpr double kGoalUs = 20.0;

double us(Steady::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

double worst(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Time that moves only when the bench moves it: by the engine's fastest
// point before each append.
class PacedClock : public quellin::Clock {
public:
    void sleep(double seconds) override { now += seconds; }
    double monotonic() override { return now; }
    double now = 0.0;
};

struct Figures {
    std::vector<double> append_us;  // every append
    std::vector<double> written_us; // the appends that wrote the last second out
    std::vector<double> end_us;     // every end of pixel
    double run_s = 0.0;
    qint64 bytes = 0;
};

bool run(const QString& folder, PacedClock* paced, Figures& f) {
    QString error;
    std::unique_ptr<RunJournal> journal =
        RunJournal::create(folder, voltrace::SettingsRecord::initial(),
                           QDateTime::currentDateTimeUtc(), &error, paced);
    if (!journal) {
        std::fprintf(stderr, "no journal: %s\n", qPrintable(error));
        return false;
    }
    f.append_us.reserve(static_cast<size_t>(kPixels) * kPointsPerPixel);
    qint64 size_before = QFileInfo(journal->path()).size();
    const Steady::time_point run_start = Steady::now();
    for (int pixel = 1; pixel <= kPixels; ++pixel) {
        journal->beginPixel(pixel, true);
        for (int i = 0; i < kPointsPerPixel; ++i) {
            // Values with full-length texts, as real currents have.
            const Point p{Reading::measured(-1.0 + i * 0.001),
                          i == 0 ? Reading::notMeasured()
                                 : Reading::measured(1.234567891234e-07 * (i + pixel)),
                          Reading::measured(-9.87654321e-09 * (i + 1))};
            if (paced)
                paced->now += 0.002;
            const Steady::time_point t0 = Steady::now();
            journal->append(p);
            const double took = us(Steady::now() - t0);
            f.append_us.push_back(took);
            // With the paced clock about every 500th append writes; the
            // file's size tells which (looked at outside the timed part).
            if (paced) {
                const qint64 size = QFileInfo(journal->path()).size();
                if (size != size_before)
                    f.written_us.push_back(took);
                size_before = size;
            }
        }
        const Steady::time_point t0 = Steady::now();
        journal->endPixel();
        f.end_us.push_back(us(Steady::now() - t0));
        size_before = QFileInfo(journal->path()).size();
    }
    // With the paced clock this includes the size checks.
    f.run_s = std::chrono::duration<double>(Steady::now() - run_start).count();
    if (journal->failed()) {
        std::fprintf(stderr, "journal failed: %s\n", qPrintable(journal->failure()));
        return false;
    }
    f.bytes = QFileInfo(journal->path()).size();
    journal->discard();
    return true;
}

void print(const char* title, const Figures& f) {
    std::printf("%s\n", title);
    std::printf("  append        mean %.3f us   median %.3f us   p99.9 %.3f us   worst %.1f us\n",
                mean(f.append_us), percentile(f.append_us, 0.5), percentile(f.append_us, 0.999),
                worst(f.append_us));
    if (!f.written_us.empty())
        std::printf("  append that wrote the last second out (%zu of them)   mean %.1f us   "
                    "worst %.1f us\n",
                    f.written_us.size(), mean(f.written_us), worst(f.written_us));
    std::printf(
        "  end of pixel (writes what is left of %d points)   mean %.1f us   worst %.1f us\n",
        kPointsPerPixel, mean(f.end_us), worst(f.end_us));
    std::printf("  whole run %.3f s, journal %.1f MiB\n", f.run_s,
                static_cast<double>(f.bytes) / (1024.0 * 1024.0));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    Figures flat_out;
    Figures paced;
    PacedClock clock;
    if (!run(dir.path(), nullptr, flat_out) || !run(dir.path(), &clock, paced))
        return 1;
    std::printf("run journal: %d points (%d pixels x %d), secondary current measured\n",
                kPixels * kPointsPerPixel, kPixels, kPointsPerPixel);
    print("points as fast as they come (system clock, so no once-a-second write):", flat_out);
    print("at the engine's pace (a clock moving 2 ms per point):", paced);
    std::printf("(a worst figure includes any preemption of this thread on a shared machine)\n");
    const double m = std::max(mean(flat_out.append_us), mean(paced.append_us));
    std::printf("goal: mean append under %.0f us: %s (%.3f us); the fastest engine point takes "
                "about 2000 us\n",
                kGoalUs, m < kGoalUs ? "met" : "NOT met", m);
    return 0;
}
