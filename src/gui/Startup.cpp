#include "gui/Startup.h"

#include <QCoreApplication>

namespace voltrace {

void setApplicationIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("corvane.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Voltrace"));
}

} // namespace voltrace
