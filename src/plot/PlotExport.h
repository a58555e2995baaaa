// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Writes the two-axis plot, as it is drawn now, to a picture file: PNG or
// PDF, chosen by the file's extension. The file appears complete or not at
// all: the picture is written beside it under a passing name and moved into
// place at the end. Whether an existing file may be replaced is the
// caller's choice: "Save Plot" in the window asks the user first, an
// unattended run never replaces one and numbers the name instead, as the
// data files are numbered.

#include <optional>

#include <QString>

class DoubleYPlot;

namespace voltrace {

class PlotExport {
public:
    enum class Format { Png, Pdf };
    enum class Existing {
        Replace,       // the user agreed to replace the file
        KeepAndNumber, // "Plot.png" taken: "Plot (2).png", and so on
    };

    struct Outcome {
        bool saved = false;
        QString path;    // the file written (numbered when the name was taken)
        QString message; // why nothing was written
    };

    // The picture format for a file name: ".png" or ".pdf", in any case.
    static std::optional<Format> formatFor(const QString& path);

    // The message for a file name of neither kind.
    static QString extensionMessage();

    // Writes `plot` at its current size (a PDF page of as many points as the
    // plot has pixels) to `path`.
    static Outcome save(DoubleYPlot* plot, const QString& path, Existing existing);
};

} // namespace voltrace
