// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the program's identity, the splash screen with its bar and the
// style sheet, the bar's steps, and the window that takes over from the
// splash.

#include <QFile>
#include <QGridLayout>
#include <QSplashScreen>
#include <QtTest>

#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/SplashProgress.h"

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void identity() {
        voltrace::setApplicationIdentity();
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Corvane"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Voltrace"));
        QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("corvane.com"));
    }

    // Before its first step the bar shows nothing: one below its minimum.
    void splashBeforeTheSteps() {
        auto [splash, progress] = voltrace::splashScreen(*qApp);
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->pixmap().size(), QSize(480, 230));
        QVERIFY(progress);
        QCOMPARE(progress->parentWidget(), splash.get());
        QCOMPARE(progress->minimum(), 0);
        QCOMPARE(progress->maximum(), 11);
        QCOMPARE(progress->value(), -1);
        QCOMPARE(progress->alignment(), Qt::AlignCenter);
        auto* grid = qobject_cast<QGridLayout*>(splash->layout());
        QVERIFY(grid);
        QCOMPARE(grid->count(), 1);
        QCOMPARE(grid->itemAtPosition(0, 0)->widget(), progress);
        QCOMPARE(grid->itemAtPosition(0, 0)->alignment(), Qt::AlignBottom | Qt::AlignHCenter);

        // The style sheet is the resource's text, set on the application.
        QFile style(QStringLiteral(":/corvane-stylesheet"));
        QVERIFY(style.open(QIODevice::ReadOnly | QIODevice::Text));
        QCOMPARE(qApp->styleSheet(), QString::fromLatin1(style.readAll()));
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("SplashProgress")));
    }

    // Nine steps before the window, one after: 9 of 11 when the splash
    // closes, and the window is on screen.
    void stepsAndHandOver() {
        voltrace::setApplicationIdentity();
        voltrace::StartedGui gui = voltrace::startGui(*qApp);
        QVERIFY(gui.progress);
        QCOMPARE(gui.progress->value(), 9);
        QCOMPARE(gui.progress->maximum(), 11);
        QVERIFY(gui.window);
        QVERIFY(gui.window->isVisible());
        QCOMPARE(gui.window->windowTitle(), QStringLiteral("Corvane Voltrace 4.0.1.0"));
        QTRY_VERIFY(!gui.splash->isVisible());
    }
};

QTEST_MAIN(StartupTest)
#include "tst_Startup.moc"
