// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Captures what the instrument library writes to standard error (its log
// records) while it lives.

#include <cstdio>
#include <unistd.h>

#include <QByteArray>
#include <QString>

namespace testutil {

class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        file = std::tmpfile();
        ::dup2(::fileno(file), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QString text() {
        restore();
        std::rewind(file);
        QByteArray out;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
            out.append(buf, static_cast<int>(n));
        return QString::fromUtf8(out);
    }

private:
    void restore() {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            saved = -1;
        }
    }
    int saved = -1;
    FILE* file = nullptr;
};

} // namespace testutil
