// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/Defaults.h"

#include <QByteArray>

namespace voltrace {

// Reads the environment on every call; an empty override counts as unset, and blanks around a set
// one are dropped.
QUrl Defaults::updateUrl() {
    const QByteArray configured = qgetenv("VOLTRACE_UPDATE_URL");
    if (!configured.isEmpty())
        return QUrl(QString::fromUtf8(configured).trimmed());
    return QUrl(QString::fromLatin1(REMOTE_UPDATE_URL));
}

} // namespace voltrace
