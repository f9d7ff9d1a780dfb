#pragma once

#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/HelperLink/KIVHelperInstallState.h"
#include "Services/HelperLink/KIVHelperInstallerInterface.h"
#include "Services/HelperLink/VpnStatus.h"
#include "Support/OperationGeneration.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

struct KIVHelperModelSettings {
    QString socketPath = QStringLiteral("/var/run/kiv-helper.sock");
    KIVHelperTimings timings;
    std::chrono::milliseconds pollInterval{3000};
    // Runs the poll and the exchanges' pauses.
    std::shared_ptr<KIVScheduler> scheduler = KIVScheduler::precise();
};

// The application's observable view of the privileged helper and the one place that
// commands it. Lives on the main thread; no operation throws, outcomes are published.
class KIVHelperModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(VpnStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    // Null while there is no message.
    Q_PROPERTY(QVariant message READ messageValue NOTIFY messageChanged)
    // Null until the installation was looked at; else a KIVHelperInstallState.
    Q_PROPERTY(QVariant installState READ installStateValue NOTIFY installStateChanged)

public:
    explicit KIVHelperModel(std::shared_ptr<KIVHelperInstallerInterface> installer,
                            KIVHelperModelSettings settings = {}, QObject* parent = nullptr);

    const VpnStatus& status() const { return status_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<QString>& message() const { return message_; }
    QVariant messageValue() const { return message_ ? QVariant(*message_) : QVariant(); }
    const std::optional<KIVHelperInstallState>& installState() const { return installState_; }
    QVariant installStateValue() const;

    const KIVHelperClient& client() const { return client_; }
    KIVHelperInstallerInterface& installer() const { return *installer_; }

    // Installation snapshot, readiness without an administrator install, owner detach,
    // first status; then the status poll. A second start replaces the poll. The installation
    // checks run on a worker: the main loop goes on meanwhile.
    QCoro::Task<void> start();
    // One status request with its retries; `quiet` leaves the message alone.
    QCoro::Task<void> refreshStatus(bool quiet);
    // "up" (kill switch armed) or "up-no-antileak", owned by this process.
    QCoro::Task<void> connectTunnel(bool antiLeakEnabled);
    // The guarded command procedure. Returns at once, silently, while another runs.
    QCoro::Task<void> runCommand(KIVHelperCommand command, VpnConnectionState busyState,
                                 QString successMessage);
    // Disconnects, even while a command runs. While an up command of this model waits for
    // the daemon, which answers nobody else until its bring-up ends, the disconnect is
    // pending: the up command sends nothing more, and the disconnect goes out once it has
    // ended. The status reads "disconnecting" meanwhile.
    QCoro::Task<void> interruptWithDisconnect(bool releaseAntiLeak);
    QCoro::Task<void> detachOwnerWatchdog();
    // Reads the installation snapshot (away from the main thread) and publishes it.
    QCoro::Task<void> lookAtInstallation();

signals:
    void statusChanged();
    void isBusyChanged();
    void messageChanged();
    void installStateChanged();

private:
    // A running up command: a disconnect that arrives meanwhile asks it to stop and waits
    // until it has ended.
    struct UpFlight {
        bool interruptRequested = false;
        bool ended = false;
        std::vector<std::coroutine_handle<>> waiting;

        // Resumes whoever waits; also when the command's frame goes without ending (its
        // model was destroyed), so no waiter is left suspended.
        void end();
        ~UpFlight() { end(); }
    };
    struct UpFlightEnd {
        UpFlight* flight;
        bool await_ready() const noexcept { return flight->ended; }
        void await_suspend(std::coroutine_handle<> waiter) { flight->waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    void setStatus(const VpnStatus& status);
    void setIsBusy(bool busy);
    void setMessage(const std::optional<QString>& message);
    void setInstallState(const std::optional<KIVHelperInstallState>& state);
    static QCoro::Task<QString> sendCommandWithRetry(KIVHelperClient client, KIVHelperCommand command,
                                                     const UpFlight* flight);
    // A status reading of the poll or of a refresh. While an up command of this model waits
    // for the daemon (or a disconnect waits for that command), the daemon's silence is its
    // being busy, not a broken tunnel: a failed reading counts for nothing, and a reading
    // that arrives keeps the state the command shows. A command's own reading after its
    // exchange (`commandsOwn`) always counts.
    void applyStatusReply(const std::optional<QString>& reply, bool quiet, bool commandsOwn, quint64 reading);
    QCoro::Task<void> readStatus(bool quiet, bool commandsOwn);
    bool upInFlight() const { return upFlight_ != nullptr || pendingInterrupts_ > 0; }
    void applyStatusFailure(bool quiet);
    void startPolling();
    QCoro::Task<void> pollOnce(OperationGeneration::Ticket ticket);

    KIVHelperModelSettings settings_;
    KIVHelperClient client_;
    std::shared_ptr<KIVHelperInstallerInterface> installer_;

    VpnStatus status_ = VpnStatus::disconnected;
    bool isBusy_ = false;
    std::optional<QString> message_;
    std::optional<KIVHelperInstallState> installState_;

    std::shared_ptr<UpFlight> upFlight_;
    int pendingInterrupts_ = 0;

    KIVTimer pollTimer_;
    OperationGeneration pollGeneration_;
    int consecutiveStatusFailures_ = 0;
    // Status readings, numbered as they begin. The daemon answers its clients one at a time in
    // the order they come, so a reading that began before the newest state shown describes the
    // daemon as it was before, possibly before a command since; it arrives late only when its
    // worker was held up, and is dropped.
    quint64 readingsBegun_ = 0;
    quint64 newestReadingShown_ = 0;
};

// Whether a failed "up" is worth one more attempt: socket-level failures are, daemon
// error replies are not. Used by the command retry; visible for its tests.
bool isRetryableConnectFailure(const std::exception& error);
