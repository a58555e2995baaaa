// SPDX-License-Identifier: GPL-3.0-or-later
// voltrace: the windowed program. It takes no options; the arguments go to
// the application object.

#include "gui/Startup.h"

int main(int argc, char** argv) {
    return voltrace::runGui(argc, argv);
}
