// SPDX-License-Identifier: GPL-3.0-or-later
// How long a discovery run takes, against the floor its waits set: the 0.1 s
// reply window, 0.1 s of probe read per serial port that does not answer in
// full, and at least 70 ms per TCP exchange (two per network instrument).
// Every instrument is a stand-in on this machine (pseudo-terminals, 127.0.0.4x).

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "LoopbackInstruments.h"
#include "devices/FindDevices.h"

#ifdef VOLTRACE_BENCH_WITH_SIM
#include "sim/Simulator.h"
#endif

namespace {

// Odd, so the sorted times have one middle element: with 7 runs it is times[3], with three runs on
// either side. An even count would report the upper of the two middle runs.
constexpr int kRuns = 7;
constexpr double kReplyWindow = voltrace::kReplyWindow;
constexpr double kProbeRead = voltrace::kProbeReadTimeout;
// Written out here, while the two waits above come from the discovery code, so a change to the TCP
// wait does not move this floor by itself.
constexpr double kTcpExchange = 0.07;

// Times are in seconds, and floor must not be zero because the overhead is a ratio to it. A wrong
// result only marks the printed line; the remaining runs and cases still go ahead.
void report(const char* what, double floor, const std::function<voltrace::DiscoveryResult()>& run,
            const QStringList& expected) {
    std::vector<double> times;
    bool found_all = true;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const voltrace::DiscoveryResult result = run();
        times.push_back(timer.nsecsElapsed() / 1e9);
        // Checked after the clock is read, so the comparison costs no measured time. One mismatch
        // sticks for the whole case, and the order of the devices counts.
        found_all = found_all && result.devices == expected;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    // A floor of 0.240 s with a median of 0.252 s prints as +5.0 % over floor.
    std::printf(
        "%-44s floor %6.3f s  median %6.3f s  min %6.3f  max %6.3f  (%+5.1f %% over floor)%s\n",
        what, floor, median, times.front(), times.back(), (median / floor - 1.0) * 100.0,
        found_all ? "" : "  [unexpected result]");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("discovery, %d runs each (median of wall time)\n", kRuns);

    {
        loopback::UdpResponder nobody("127.0.0.46"); // takes the request, never replies
        nobody.start();
        voltrace::DiscoveryOptions options;
        options.target = voltrace::BroadcastTarget{nobody.host(), nobody.port()};
        // The lambda may hold options by reference because report() makes all its calls before it
        // returns.
        report("nothing to find", kReplyWindow, [&] { return voltrace::findDevices(options); }, {});
    }
    {
        loopback::PtyInstrument silent;
        silent.silent = true;
        silent.start();
        // The previous block has already destroyed its responder, so this address can be used
        // again.
        loopback::UdpResponder nobody("127.0.0.46");
        nobody.start();
        voltrace::DiscoveryOptions options;
        options.ports = QStringList{silent.path()};
        options.target = voltrace::BroadcastTarget{nobody.host(), nobody.port()};
        report("one silent serial port", kProbeRead + kReplyWindow,
               [&] { return voltrace::findDevices(options); }, {});
    }
    {
        loopback::PtyInstrument serial;
        serial.start();
        loopback::TcpInstrument tcp("127.0.0.49");
        tcp.start();
        loopback::UdpResponder responder("127.0.0.46");
        responder.plan({{"127.0.0.49", 0, "quel"}});
        responder.start();
        voltrace::DiscoveryOptions options;
        options.ports = QStringList{serial.path()};
        options.target = voltrace::BroadcastTarget{responder.host(), responder.port()};
        report("one serial + one TCP instrument (stand-ins)", kReplyWindow + 2 * kTcpExchange,
               [&] { return voltrace::findDevices(options); },
               {serial.path(), QStringLiteral("127.0.0.49")});
    }
#ifdef VOLTRACE_BENCH_WITH_SIM
    {
        // One simulator plays both instruments, so both expected names are read from it.
        sim::SimConfig config;
        config.address = QStringLiteral("127.0.0.49");
        sim::Simulator simulator(config);
        if (!simulator.start()) {
            std::printf("quellin-sim did not start: %s\n", qPrintable(simulator.errorString()));
        } else {
            voltrace::DiscoveryOptions options;
            options.ports = QStringList{simulator.ptyPath()};
            options.target = voltrace::BroadcastTarget{simulator.address(), 8889};
            report("one serial + one TCP instrument (quellin-sim)", kReplyWindow + 2 * kTcpExchange,
                   [&] { return voltrace::findDevices(options); },
                   {simulator.ptyPath(), simulator.address()});
        }
    }
#endif
    std::printf(
        "floor: %.2f s reply window, %.2f s probe read per silent port, %.2f s per TCP exchange\n",
        kReplyWindow, kProbeRead, kTcpExchange);
    // Zero even after an unexpected result or a simulator that failed to start; only the printed
    // text tells.
    return 0;
}
