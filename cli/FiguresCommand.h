// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// `voltrace-cli figures`: the solar-cell figures of curves measured earlier,
// read from pixel data files (or any CSV with voltage and current first),
// printed as the table measure prints, and written as a summary file when
// asked. A file that cannot be read is named with the reason; the others
// are still done.

#include <QString>
#include <QStringList>

#include "engine/CellFigures.h"

struct FiguresOptions {
    QStringList files;
    voltrace::CellConditions conditions;
    QString summary; // the summary file to write; empty: none
};

// Checks what can be checked before any file is read (the summary's
// folder); the message of what is wrong, empty when all is well.
QString checkFiguresOptions(FiguresOptions& options);

// The exit status: 0 when every file was read (and the summary written), 1
// when a file could not be read or the summary not written.
int figuresOfFiles(const FiguresOptions& options);
