// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/ProfileDocument.h"

namespace voltrace {

// Finds sections and keys by scanning in file order, so the first of several equal names wins and
// later ones are never seen; keys match in either case.
bool ProfileSection::contains(const QString& key) const {
    for (const auto& entry : entries)
        if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString ProfileSection::value(const QString& key) const {
    for (const auto& entry : entries)
        if (entry.first.compare(key, Qt::CaseInsensitive) == 0)
            return entry.second;
    return QString();
}

bool ProfileDocument::contains(const QString& name) const {
    return section(name) != nullptr;
}

// The pointer leads into sections, so adding a section may leave it dangling.
const ProfileSection* ProfileDocument::section(const QString& name) const {
    for (const auto& s : sections)
        if (s.first == name)
            return &s.second;
    return nullptr;
}

} // namespace voltrace
