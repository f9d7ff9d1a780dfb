#pragma once

#include <QMetaType>
#include <QString>

// A snapshot of the helper's installation, as the settings page shows it.
struct KIVHelperInstallState {
    QString version;  // the "version" file as read, empty when unreadable
    bool filesCurrent = false;
    bool socketConnectable = false;
    QString helperPath;

    bool operator==(const KIVHelperInstallState&) const = default;
};

Q_DECLARE_METATYPE(KIVHelperInstallState)
