// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Test functions that talk to a real port, socket or simulator can meet a
// failure of the instrument library that the test did not plan for (a port
// that vanished early, an answer that timed out). QtTest ends the whole
// program on an exception that leaves a test function, so the functions
// after it never run. Wrapped like this, the failure is reported as a
// failure of that test function, with its text, and the run goes on:
//
//     void vanishesAfterN() GUARDED_TEST {
//         ...
//     }
//     END_GUARDED_TEST
//
// moc does not read function-try-blocks, so it is shown the bare body.

#include <exception>

#include <QString>
#include <QtTest>

#include "quellin/Errors.h"

#ifdef Q_MOC_RUN
#define GUARDED_TEST
#define END_GUARDED_TEST
#else
#define GUARDED_TEST try
#define END_GUARDED_TEST                                                                           \
    catch (const quellin::QuellinError& e) {                                                       \
        QFAIL(qPrintable(QStringLiteral("unexpected failure: ") + e.text()));                      \
    }                                                                                              \
    catch (const std::exception& e) {                                                              \
        QFAIL(qPrintable(QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what()))); \
    }
#endif
