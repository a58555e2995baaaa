// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Start-up of the windowed program, in this order: the failure handler, the
// application object with the program's identity, the splash screen with the
// style sheet, the main window, then the event loop.

#include <memory>
#include <utility>

#include <QSplashScreen>

#include "gui/MainWindow.h"

class QApplication;
class SplashProgress;

namespace voltrace {

// Organisation "Corvane" (domain corvane.com), application "Voltrace": the
// per-user settings store is found under these names.
void setApplicationIdentity();

// Shows the splash screen with its progress bar (0 to 11, nothing shown yet)
// and sets the style sheet on the application, before any kit widget exists.
std::pair<std::unique_ptr<QSplashScreen>, SplashProgress*> splashScreen(QApplication& app);

// What start-up leaves running: the window, and the splash screen with its
// bar as the user last saw it (the splash closes once the window is shown).
struct StartedGui {
    std::unique_ptr<QSplashScreen> splash;
    SplashProgress* progress = nullptr;
    std::unique_ptr<MainWindow> window;
};

// The start-up steps after the application object: splash screen and style
// sheet, nine steps of the bar, the main window (which shows itself), the
// tenth step, and the splash handing over to the window.
StartedGui startGui(QApplication& app);

// The entry point's whole work; returns the program's exit status.
int runGui(int argc, char** argv);

} // namespace voltrace
