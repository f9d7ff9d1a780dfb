#pragma once

#include <QMetaType>
#include <QString>

// A snapshot of the helper's installation, as the settings page shows it.
struct KIVHelperInstallState {
    Q_GADGET
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(bool filesCurrent MEMBER filesCurrent)
    Q_PROPERTY(bool socketConnectable MEMBER socketConnectable)
    Q_PROPERTY(QString helperPath MEMBER helperPath)

public:
    QString version;  // the "version" file as read, empty when unreadable
    bool filesCurrent = false;
    bool socketConnectable = false;
    QString helperPath;

    bool operator==(const KIVHelperInstallState&) const = default;
};

Q_DECLARE_METATYPE(KIVHelperInstallState)
