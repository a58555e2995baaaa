// SPDX-License-Identifier: GPL-3.0-or-later
// Runs against an instrument whose answers cannot be taken as they come
// (127.0.0.140 to 127.0.0.146): overloads, garbage, split, late and dripped
// answers, a link closed after an answer. The babbling instrument has a
// program of its own, tst_EngineBabble.

#include <QThreadPool>
#include <QtTest>

#include "EngineFaultRun.h"

// Feeds one shared check a table of misbehaving instruments, each at its own loopback address, and
// states how the run must end. Qt Test calls the _data slot first, then faultyInstrument once per
// row, with cleanup after each. The rows share one thread pool, so a row must leave it idle before
// the next starts.
class EngineFaultsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs even when a row's check has failed; a worker still busy after 120 s fails the row here.
    void cleanup() { QVERIFY(pool.waitForDone(120000)); }

    void faultyInstrument_data() {
        // Columns must exist before the first newRow, and each row streams its values in their
        // order and types.
        faultrun::addColumns();

        // Overloads alone are no error: with range 0, auto-ranging, the run must still end "done".
        QTest::newRow("every reading overloads, auto-ranged")
            << "127.0.0.140"
            << "always_overload" << 0 << false << "done"
            << "" << 3 << true;
        QTest::newRow("garbage answers, fixed range") << "127.0.0.141"
                                                      << "garbage" << 2 << false << "error"
                                                      << "is not a reading" << 0 << false;
        QTest::newRow("answers split 0.2 s apart, fixed range") << "127.0.0.142"
                                                                << "split" << 2 << false << "error"
                                                                << "is not a reading" << 0 << false;
        // Differs from the row above in fast reads only, and the same error is due.
        QTest::newRow("answers split 0.2 s apart, fast reads") << "127.0.0.143"
                                                               << "split" << 2 << true << "error"
                                                               << "is not a reading" << 0 << false;
        QTest::newRow("line ends 0.5 s late, fixed range") << "127.0.0.144"
                                                           << "late" << 2 << false << "error"
                                                           << "is not a reading" << 0 << false;
        QTest::newRow("answers dripped a byte every 0.1 s, fixed range")
            << "127.0.0.145"
            << "drip" << 2 << false << "error"
            << "is not a reading" << 0 << false;
        // Unlike the malformed answers above, a link lost after a complete answer must not end the
        // run in error.
        QTest::newRow("link closed right after the reading of point 2")
            << "127.0.0.146"
            << "close" << 2 << false << "done"
            << "" << 3 << false;
    }
    void faultyInstrument() { faultrun::checkFaultyInstrument(pool); }

private:
    QThreadPool pool;
};

QTEST_GUILESS_MAIN(EngineFaultsTest)
#include "tst_EngineFaults.moc"
