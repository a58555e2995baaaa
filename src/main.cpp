// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace: the windowed program. Besides --help and --version it takes no
// options of its own; the arguments go to the application object.

#include <cstdio>
#include <cstring>

#include "Version.h"
#include "gui/Startup.h"

namespace {

const char* const kHelp =
    R"HELP(voltrace: I-V measurements with a Quellin SMU, in a window.

Usage:
  voltrace [QT OPTIONS]
  voltrace --help
  voltrace --version

The window finds the instruments on the serial ports and the network, sweeps
each pixel, draws the curves live and saves CSV data and INI settings
profiles (in %LOCALAPPDATA%\Corvane\Voltrace, or ~/.local/share/Corvane/Voltrace).

Options:
  -h, --help     Show this help and end, without opening a window.
  -v, --version  Show the version and end, without opening a window.

Every other argument goes to Qt (for example -platform or -style).
)HELP";

} // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists, so they work where there
    // is no display: a terminal over ssh, a package build making manual pages.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("voltrace %s\n", voltrace::kProgramVersion);
            return 0;
        }
    }
    return voltrace::runGui(argc, argv);
}
