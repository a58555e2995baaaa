// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/Startup.h"

#include <cstdlib>

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QPixmap>
#include <QSplashScreen>

#include "gui/CrashHandler.h"
#include "gui/GuardedApplication.h"
#include "gui/MainWindow.h"
#include "kit/Resources.h"
#include "kit/SplashProgress.h"

namespace voltrace {

namespace {

constexpr int kSplashSteps = 11;
// Steps taken before the window is built; one more follows it.
constexpr int kStepsBeforeWindow = 9;

void advance(SplashProgress* bar) {
    bar->setValue(bar->value() + 1);
    // The splash shows the step at once; the event loop does not run yet.
    QApplication::processEvents();
}

} // namespace

void setApplicationIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("corvane.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Voltrace"));
}

std::pair<std::unique_ptr<QSplashScreen>, SplashProgress*> splashScreen(QApplication& app) {
    initResources();
    auto splash = std::make_unique<QSplashScreen>(QPixmap(QStringLiteral(":/corvane-splash")));

    QFile style(QStringLiteral(":/corvane-stylesheet"));
    if (style.open(QIODevice::ReadOnly | QIODevice::Text)) {
        app.setStyleSheet(QString::fromLatin1(style.readAll()));
    }

    auto* progress = new SplashProgress();
    progress->setMaximum(kSplashSteps);
    progress->setAlignment(Qt::AlignCenter);
    auto* layout = new QGridLayout(splash.get());
    layout->addWidget(progress, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
    splash->show();
    return {std::move(splash), progress};
}

StartedGui startGui(QApplication& app) {
    StartedGui gui;
    auto [splash, progress] = splashScreen(app);
    gui.splash = std::move(splash);
    gui.progress = progress;
    for (int i = 0; i < kStepsBeforeWindow; ++i) {
        advance(gui.progress);
    }
    gui.window = std::make_unique<MainWindow>();
    advance(gui.progress);
    gui.splash->finish(gui.window.get());
    return gui;
}

int runGui(int argc, char** argv) {
    installExceptHook();
    GuardedApplication app(argc, argv);
    setApplicationIdentity();
    StartedGui gui;
    // A failure while the window is built is reported like any other, and
    // the program ends: there is no window to go on with.
    if (!runGuarded([&] { gui = startGui(app); })) {
        return EXIT_FAILURE;
    }
    return app.exec();
}

} // namespace voltrace
