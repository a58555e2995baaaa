// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Watches the text that fast reads drop. A fast read takes an answer up to
// its terminator and, before the next command goes out, drops whatever
// followed it, where a designed read would have taken it into the answer
// (and a test comparing the answer would have failed). The instrument
// library logs each drop at the debug level; while a DropWatch lives, that
// log goes into it instead of to standard error.
//
//     testutil::DropWatch drops;
//     ... sessions with fast reads ...
//     const QString log = drops.finish();
//     QVERIFY2(!log.contains(testutil::DropWatch::kDropped), qPrintable(log));

#include <cstdio>
#include <memory>

#include <QString>

#include "StderrCapture.h"
#include "quellin/Log.h"

namespace testutil {

class DropWatch {
public:
    static constexpr const char* kDropped = "DEBUG:Quellin:Dropped";

    DropWatch() {
        qputenv("LOG", "debug");
        quellin::Log::reloadLevel();
        capture = std::make_unique<StderrCapture>();
    }
    ~DropWatch() { finish(); }

    // Ends the watch and gives what was logged meanwhile; it is also passed
    // on to standard error, so that nothing logged is lost to the reader.
    QString finish() {
        if (!capture)
            return log;
        log = capture->text();
        capture.reset();
        qunsetenv("LOG");
        quellin::Log::reloadLevel();
        std::fputs(log.toLocal8Bit().constData(), stderr);
        return log;
    }

private:
    std::unique_ptr<StderrCapture> capture;
    QString log;
};

} // namespace testutil
