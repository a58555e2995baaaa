// SPDX-License-Identifier: GPL-3.0-or-later
// Runs against an instrument that never falls silent (127.0.0.147 to
// 127.0.0.149): the awaited answer's bound, and a stop that ends the run
// while the babble goes on. The columns and the run are those of
// tst_EngineFaults, in EngineFaultRun.h.

#include <QThreadPool>
#include <QtTest>

#include "EngineFaultRun.h"

class EngineBabbleTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QVERIFY(pool.waitForDone(120000)); }

    void faultyInstrument_data() {
        faultrun::addColumns();

        // A byte every 20 ms, unasked and without end: the first awaited
        // answer never falls silent and runs into its 10 s bound; a stop
        // 1 s after Start ends the run at once instead.
        QTest::newRow("babbling instrument") << "127.0.0.147"
                                             << "babble" << 2 << false << "error"
                                             << "did not end within 10.0 s" << 0 << false;
        QTest::newRow("babbling instrument, stop 1 s after Start")
            << "127.0.0.148"
            << "babble stop" << 2 << false << "done"
            << "" << 0 << false;
        QTest::newRow("babbling instrument, fast reads, stop 1 s after Start")
            << "127.0.0.149"
            << "babble stop" << 2 << true << "done"
            << "" << 0 << false;
    }
    void faultyInstrument() { faultrun::checkFaultyInstrument(pool); }

private:
    QThreadPool pool;
};

QTEST_GUILESS_MAIN(EngineBabbleTest)
#include "tst_EngineBabble.moc"
