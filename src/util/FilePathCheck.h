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

    // The first matching rule wins: no folder, folder missing, no name, a
    // forbidden character in the name, a folder the user cannot write in.
    static Verdict validSaveCheck(const QString& folder, const QString& file_name);
    // validSaveCheck of the path's folder part and last name component.
    static Verdict validFullPathCheck(const QString& path);
    // Whether the user may write in the path's folder part (the current
    // working folder when the path has none).
    static bool pathCreatable(const QString& path);
    // The path itself when nothing exists there, else the first of
    // "stem (2).ext", "stem (3).ext", ... that is free.
    static QString checkExisting(const QString& path);

    // Stem and extension of a file name as the platform's path functions
    // see them: the extension starts at the last dot, where dots that start
    // the name do not count (".ini" alone has no extension).
    static void splitExtension(const QString& name, QString& stem, QString& extension);

    // The nine characters a file name may not hold, as the messages list them.
    static const QString& forbiddenCharacters();
};

} // namespace voltrace
