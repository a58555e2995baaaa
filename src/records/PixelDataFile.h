// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a pixel's I-V curve back from a CSV file: the data files this
// program writes ("V (V),I (A)" or "V (V),I 1 (A),I 2 (A)") and any CSV whose
// first two columns are voltage and current under a header row. A current
// written "0" (a whole-number zero) is one that was not measured, as in the
// data files; "0.0" is a measured zero.

#include <optional>

#include <QByteArray>
#include <QString>

#include "records/MeasurementRecords.h"

namespace voltrace {

class PixelDataFile {
public:
    // Far beyond any data file (a sweep of the most points the engine takes
    // is a few MiB); a larger file is refused unread.
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

    struct Outcome {
        bool ok = false;
        // The points in the file's order: the voltage and the current of
        // the first two columns. Without a secondary current.
        PixelRecord record;
        // Why the file cannot be taken: "line 4: abc is not a number",
        // "not a regular file".
        QString error;
        explicit operator bool() const { return ok; }
    };

    // Reads the file at `path`. Only a regular file is read.
    static Outcome read(const QString& path);
    // The same for the file's bytes.
    static Outcome parse(const QByteArray& bytes);

    // The pixel number of a data file's name: "Device 1 Pixel 3.csv" and its
    // numbered form "Device 1 Pixel 3 (2).csv" give 3; no value for a name
    // of another form.
    static std::optional<int> pixelOfName(const QString& file_name);
};

} // namespace voltrace
