// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Release versions as the update check reads them: "4.1.0", "4.1.0b1",
// "4.1.0.rc2". A version is one or more release numbers joined by ".",
// optionally followed by a pre-release marker (a, b or rc; also spelled
// alpha, beta, c, pre or preview) and its number, with "." or "_" allowed
// between release and marker. Letters may be in either case.

#include <optional>

#include <QString>
#include <QVector>

namespace voltrace {

class VersionText {
public:
    enum class Stage { Alpha = 0, Beta = 1, Candidate = 2, Release = 3 };

    // The version the text holds, or nothing when it is no version.
    // White space around the text is allowed.
    static std::optional<VersionText> parse(const QString& text);

    // Release numbers without leading zeros, joined by "."; then the
    // marker's short form ("a", "b", "rc") directly followed by its number.
    QString normalised() const;

    // Releases compare number by number, a missing number counting as 0;
    // for equal releases a < b < rc < the release itself.
    int compare(const VersionText& other) const;
    bool operator<(const VersionText& other) const { return compare(other) < 0; }
    bool operator>(const VersionText& other) const { return compare(other) > 0; }
    bool operator==(const VersionText& other) const { return compare(other) == 0; }

    Stage stage() const { return stage_; }

private:
    QVector<quint64> release_;
    Stage stage_ = Stage::Release;
    quint64 stage_number_ = 0;
};

} // namespace voltrace
