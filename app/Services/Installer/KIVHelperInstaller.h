#pragma once

#include "Services/HelperLink/KIVHelperClient.h"
#include "Platform/KIVAppLocations.h"
#include "Services/HelperLink/KIVHelperInstallState.h"
#include "Services/HelperLink/KIVHelperInstallerInterface.h"
#include "Support/KIVError.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class KIVHelperInstallError : public KIVError {
public:
    enum class Case {
        missingResource,
        installFailed,
        cancelled,
        adminInstallRequired,
        socketUnavailableAfterKickstart,
        socketUnavailableAfterInstall,
    };

    static KIVHelperInstallError missingResource(const QString& name);
    static KIVHelperInstallError installFailed(const QString& message);
    static KIVHelperInstallError cancelled();
    static KIVHelperInstallError adminInstallRequired();
    static KIVHelperInstallError socketUnavailableAfterKickstart();
    static KIVHelperInstallError socketUnavailableAfterInstall();

    Case errorCase() const { return case_; }
    const QString& payload() const { return payload_; }

private:
    KIVHelperInstallError(Case c, QString payload, QString description)
        : KIVError(std::move(description)), case_(c), payload_(std::move(payload)) {}

    Case case_;
    QString payload_;
};

// What the installer expects of the installation and how long it waits. Locations come from
// the app's locations; tests shorten the waits.
struct KIVHelperInstallerSettings {
    QString helperVersion = QStringLiteral("26");
    QString launchdLabel = QStringLiteral("app.kiv.vpn.helper");
    KIVHelperTimings probeTimings;
    std::chrono::milliseconds socketWait{2000};
    // Development runs from a source checkout also look beside the working folder.
    bool searchDevelopmentResources = false;
    // Brings the application to the front; answers whether it is now active.
    std::function<bool()> activateApplication = [] { return true; };
    // Paces the waits for the socket and for the application to come forward.
    std::shared_ptr<KIVScheduler> scheduler = KIVScheduler::precise();
};

// Makes sure the privileged helper is installed, current and answering.
class KIVHelperInstaller : public KIVHelperInstallerInterface {
public:
    explicit KIVHelperInstaller(KIVAppLocations locations, KIVHelperInstallerSettings settings = {});

    QCoro::Task<void> ensureReady(bool allowAdminInstall) override;
    // The snapshot, made on a worker: the signature check and the probe may take seconds.
    QCoro::Task<KIVHelperInstallState> installedState() const override;
    // The same checks on the calling thread.
    KIVHelperInstallState currentInstallState() const;

    const KIVAppLocations& locations() const { return locations_; }
    const KIVHelperInstallerSettings& settings() const { return settings_; }

    // The installation check, in order: folder, programs, version, property list, signature.
    bool filesAreCurrent() const;
    // Probes (each on a worker) until the daemon answers or the time-out has passed; at least
    // one probe, and one last probe after the deadline.
    QCoro::Task<bool> waitForSocket(std::chrono::milliseconds timeout) const;
    // The first existing candidate for a bundled resource.
    QString resourceFile(const QString& name) const;
    // The text handed to the scripting host for an installation (exposed for tests).
    QString adminInstallSource(const QString& scriptPath) const;
    // Runs the installation script as administrator; blocks while the prompt is shown.
    void installWithAdminPrivileges() const;

    // Single-quotes a word for the shell.
    static QString shellQuoted(const QString& word);

private:
    bool probeStatus() const;
    bool helperPlistIsCurrent() const;
    bool helperBinarySignatureIsValid() const;
    void removeStaleSocket() const;
    void kickstart() const;

    KIVAppLocations locations_;
    KIVHelperInstallerSettings settings_;
};
