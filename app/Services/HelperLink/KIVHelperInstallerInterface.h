#pragma once

#include "Services/HelperLink/KIVHelperInstallState.h"

#include <QCoroTask>

// What the helper model needs of the installer: make sure the daemon answers, and
// describe the installation. Both are awaited from the main thread and never block it.
class KIVHelperInstallerInterface {
public:
    virtual ~KIVHelperInstallerInterface() = default;

    // Returns once the daemon answers "status"; may install it when allowed. Throws a
    // KIVError (or another std::exception) whose text the model shows.
    virtual QCoro::Task<void> ensureReady(bool allowAdminInstall) = 0;

    // Looks at the installation (files, signature, socket) away from the calling thread.
    virtual QCoro::Task<KIVHelperInstallState> installedState() const = 0;
};
