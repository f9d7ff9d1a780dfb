#pragma once

#include "Services/HelperLink/KIVHelperInstallerInterface.h"
#include "Support/KIVError.h"

#include <QString>

#include <optional>
#include <vector>

// An installer whose daemon is always ready (or fails with `failure`) and whose
// installation is `state`. Records each readiness call.
class FakeInstaller : public KIVHelperInstallerInterface {
public:
    QCoro::Task<void> ensureReady(bool allowAdminInstall) override {
        readyCalls.push_back(allowAdminInstall);
        if (failure) throw KIVError(*failure);
        co_return;
    }
    QCoro::Task<KIVHelperInstallState> installedState() const override {
        ++stateReads;
        co_return state;
    }

    std::vector<bool> readyCalls;
    std::optional<QString> failure;
    mutable int stateReads = 0;
    KIVHelperInstallState state{"26", true, true, "/helper/kiv-helper"};
};
