#pragma once

#include "Services/HelperLink/KIVHelperClient.h"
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

// Stands in for the installer in front of a real daemon that already runs (as the service
// manager would keep it): ready means it answers a status request.
class RunningDaemonInstaller : public KIVHelperInstallerInterface {
public:
    explicit RunningDaemonInstaller(KIVHelperClient client) : client_(std::move(client)) {}

    QCoro::Task<void> ensureReady(bool) override { return probe(client_); }
    QCoro::Task<KIVHelperInstallState> installedState() const override {
        co_return KIVHelperInstallState{"26", true, true, "/relocated/kiv-helper"};
    }

private:
    static QCoro::Task<void> probe(KIVHelperClient client) {
        co_await client.sendStatus();  // throws when the daemon does not answer
    }
    KIVHelperClient client_;
};
