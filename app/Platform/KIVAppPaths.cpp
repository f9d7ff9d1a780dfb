/*
 * Resolves the Application Support folder and derives the application's own folder from it by
 * appending "/KIV Native".
 */
#include "Platform/KIVAppPaths.h"

#include <QDir>
#include <QStandardPaths>

KIVAppPaths KIVAppPaths::standard() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath() + QStringLiteral("/Library/Application Support");
    }
    return KIVAppPaths{folder};
}

QString KIVAppPaths::nativeFolder() const {
    return applicationSupport + QStringLiteral("/KIV Native");
}
