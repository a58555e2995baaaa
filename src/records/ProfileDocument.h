// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The text content of a settings profile: ordered sections of ordered
// key/value texts, as written to and read from an INI file.

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace voltrace {

struct ProfileSection {
    QVector<QPair<QString, QString>> entries; // key, value text; in file order

    void set(const QString& key, const QString& value) { entries.append({key, value}); }
    // The value of a key, compared without regard to case; no value when absent.
    bool contains(const QString& key) const;
    QString value(const QString& key) const;
};

struct ProfileDocument {
    QVector<QPair<QString, ProfileSection>> sections; // section name, keys; in file order

    ProfileSection& add(const QString& name) {
        sections.append({name, ProfileSection()});
        return sections.last().second;
    }
    bool contains(const QString& name) const; // section names match exactly
    const ProfileSection* section(const QString& name) const;
};

} // namespace voltrace
