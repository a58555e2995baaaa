// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checks that a file may be written where the user asked for it, and finds a
// free name so that no data file is ever overwritten. Used for data files,
// the settings file and profile names alike.

#include <QString>

namespace voltrace {

class FilePathCheck {
public:
    struct Verdict {
        bool valid = false;
        QString message; // empty when valid
    };

    // The first matching rule wins: no folder, folder missing (or not a
    // folder), no name, a forbidden character in the name, a name the file
    // system cannot hold (".", "..", a line break), a folder the user cannot
    // write in, or a name too long for the folder's file system. The name is
    // the first part of what a save writes there: it must leave room for the
    // longest ending a save adds to it (" Pixel 200.csv"), so a label
    // checked before a run is the label the files are written under.
    static Verdict validSaveCheck(const QString& folder, const QString& file_name);
    // The same rules for one exact file name, as it will be created.
    static Verdict validFileCheck(const QString& folder, const QString& file_name);
    // validSaveCheck of the path's folder part and last name component.
    static Verdict validFullPathCheck(const QString& path);
    // Whether the user may write in the path's folder part (the current
    // working folder when the path has none): the folder exists, is a folder,
    // and this process may create entries in it.
    static bool pathCreatable(const QString& path);
    // Whether the file system of the folder can hold a name this long (in the
    // bytes the name takes on disk).
    static bool nameFits(const QString& folder, const QString& file_name);
    // The path itself when nothing exists there, else the first of
    // "stem (2).ext", "stem (3).ext", ... that is free. A symbolic link at a
    // name takes the name, also when it leads nowhere.
    static QString checkExisting(const QString& path);

    // Stem and extension of a file name as the platform's path functions
    // see them: the extension starts at the last dot, where dots that start
    // the name do not count (".ini" alone has no extension).
    static void splitExtension(const QString& name, QString& stem, QString& extension);

    // The n-th numbered form of a path: "stem (n).ext" in the same folder.
    static QString numberedPath(const QString& path, long long n);

    // The nine characters a file name may not hold, as the messages list them.
    static const QString& forbiddenCharacters();
};

} // namespace voltrace
