#pragma once

// Start-up of the windowed program, in this order: the failure handler, the
// application object with the program's identity, the splash screen with the
// style sheet, the main window, then the event loop.

class QCoreApplication;

namespace voltrace {

// Organisation "Corvane" (domain corvane.com), application "Voltrace": the
// per-user settings store is found under these names.
void setApplicationIdentity();

// The entry point's whole work; returns the program's exit status.
int runGui(int argc, char** argv);

} // namespace voltrace
