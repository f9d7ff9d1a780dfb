#pragma once

#include "KIVHelperClient.h"
#include "Services/HelperLink/KIVHelperInstallState.h"
#include "Services/HelperLink/KIVHelperInstallerInterface.h"
#include "Services/HelperLink/VpnStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

struct KIVHelperModelSettings {
    KIVHelperPaths paths;
    KIVHelperTimings timings;
    std::chrono::milliseconds pollInterval{3000};
};

// The application's observable view of the privileged helper and the one place that
// commands it. Lives on the main thread; no operation throws, outcomes are published.
class KIVHelperModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(VpnStatus status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(std::optional<QString> message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(std::optional<KIVHelperInstallState> installState READ installState WRITE
                   setInstallState NOTIFY installStateChanged)

public:
    explicit KIVHelperModel(std::shared_ptr<KIVHelperInstallerInterface> installer,
                            KIVHelperModelSettings settings = {}, QObject* parent = nullptr);

    const VpnStatus& status() const { return status_; }
    void setStatus(const VpnStatus& status);
    bool isBusy() const { return isBusy_; }
    void setIsBusy(bool busy);
    const std::optional<QString>& message() const { return message_; }
    void setMessage(const std::optional<QString>& message);
    const std::optional<KIVHelperInstallState>& installState() const { return installState_; }
    void setInstallState(const std::optional<KIVHelperInstallState>& state);

    const KIVHelperClient& client() const { return client_; }
    KIVHelperInstallerInterface& installer() const { return *installer_; }

    // Installation snapshot, readiness without an administrator install, owner detach,
    // first status; then the status poll. A second start replaces the poll.
    QCoro::Task<void> start();
    // One status request with its retries; `quiet` leaves the message alone.
    QCoro::Task<void> refreshStatus(bool quiet);
    // "up" (kill switch armed) or "up-no-antileak", owned by this process.
    QCoro::Task<void> connect(bool antiLeakEnabled);
    // The guarded command procedure. Returns at once, silently, while another runs.
    QCoro::Task<void> runCommand(QString command, VpnConnectionState busyState,
                                 QString successMessage);
    // Disconnects now, even while a command runs.
    QCoro::Task<void> interruptWithDisconnect(bool releaseAntiLeak);
    QCoro::Task<void> detachOwnerWatchdog();

signals:
    void statusChanged();
    void isBusyChanged();
    void messageChanged();
    void installStateChanged();

private:
    QCoro::Task<QString> sendCommandWithRetry(QString command);
    void applyStatusFailure(bool quiet);
    void startPolling();
    QCoro::Task<void> pollOnce(quint64 generation);

    KIVHelperModelSettings settings_;
    KIVHelperClient client_;
    std::shared_ptr<KIVHelperInstallerInterface> installer_;

    VpnStatus status_ = VpnStatus::disconnected;
    bool isBusy_ = false;
    std::optional<QString> message_;
    std::optional<KIVHelperInstallState> installState_;

    QTimer pollTimer_;
    quint64 pollGeneration_ = 0;
    int consecutiveStatusFailures_ = 0;
};

// Whether a failed "up" is worth one more attempt: socket-level failures are, daemon
// error replies are not. Used by the command retry; visible for its tests.
bool isRetryableConnectFailure(const std::exception& error);
