#pragma once

#include "KIVHelperClient.h"
#include "Services/HelperLink/KIVHelperInstallState.h"
#include "Services/HelperLink/KIVHelperInstallerInterface.h"
#include "Support/KIVError.h"

#include <QString>

#include <chrono>
#include <functional>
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

// Where the installer looks and what it runs. The defaults are the system's own; tests
// relocate them.
struct KIVHelperInstallerEnvironment {
    QString codesign = QStringLiteral("/usr/bin/codesign");
    QString launchctl = QStringLiteral("/bin/launchctl");
    QString osascript = QStringLiteral("/usr/bin/osascript");
    QString installLog = QStringLiteral("/tmp/kiv-vpn-install.log");
    // Empty: the user's home folder from the user database.
    QString homeDir;
    // Empty: the user's login name.
    QString userName;
    // Empty: the resources folder of the application bundle that holds this program.
    QString bundleResourcesDir;
    // Development runs from a source checkout also look beside the working folder.
    bool searchDevelopmentResources = false;
    KIVHelperTimings probeTimings;
    std::chrono::milliseconds socketWait{2000};
    // Brings the application to the front; answers whether it is now active.
    std::function<bool()> activateApplication = [] { return true; };
};

// Makes sure the privileged helper is installed, current and answering.
class KIVHelperInstaller : public KIVHelperInstallerInterface {
public:
    QString helperDir = QStringLiteral("/Library/Application Support/KIV VPN/helper");
    QString helperPlist = QStringLiteral("/Library/LaunchDaemons/app.kiv.vpn.helper.plist");
    QString helperVersion = QStringLiteral("26");
    QString launchdLabel = QStringLiteral("app.kiv.vpn.helper");
    QString socketPath = QStringLiteral("/var/run/kiv-helper.sock");
    KIVHelperInstallerEnvironment environment;

    QCoro::Task<void> ensureReady(bool allowAdminInstall) override;
    KIVHelperInstallState installedState() const override;

    // The installation check, in order: folder, programs, version, property list, signature.
    bool filesAreCurrent() const;
    // Probes until the daemon answers or the time-out has passed; at least one probe, and
    // one last probe after the deadline.
    bool waitForSocket(std::chrono::milliseconds timeout) const;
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
    QString configurationPath() const;
    QString loginName() const;
};
