// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Addresses the program reaches beyond the instrument: where the newest
// released version is announced and where users download it.

#include <QString>
#include <QUrl>

namespace voltrace {

struct Defaults {
    // A small UTF-16 text file holding one version text, such as "v4.0.2.0".
    static constexpr const char* REMOTE_UPDATE_URL =
        "https://www.corvane.com/software/voltrace/latest-version.txt";
    // The page the update notice links to.
    static constexpr const char* DOWNLOAD_PAGE =
        "https://www.corvane.com/software/voltrace/downloads";

    // The version file to ask: VOLTRACE_UPDATE_URL when set (a lab without
    // internet can point it at a file on a shared drive with a file: URL),
    // else REMOTE_UPDATE_URL.
    static QUrl updateUrl();
};

} // namespace voltrace
