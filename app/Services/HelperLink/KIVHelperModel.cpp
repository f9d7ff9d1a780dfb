#include "Services/HelperLink/KIVHelperModel.h"

#include "Support/KIVUserFacingText.h"
#include "Support/TextHelpers.h"

#include <QLocale>
#include <QPointer>

#include <unistd.h>

namespace {

bool isOk(const QString& reply) {
    return KIVText::trimmedWhitespaceAndNewlines(reply) == QStringLiteral("ok");
}

std::optional<QString> commandFailureText(const QString& detail) {
    return KIVUserFacingText::status(QStringLiteral("Command failed: ") + detail);
}

template <class Flight>
bool interruptRequested(const Flight* flight) {
    return flight && flight->interruptRequested;
}

bool namesSocketFailure(const QString& text) {
    const QString lower = QLocale::system().toLower(text);
    for (const char16_t* fragment :
         {u"connection refused", u"could not connect to helper socket",
          u"could not write helper command", u"could not read helper response"}) {
        if (lower.contains(QStringView(fragment))) return true;
    }
    return false;
}

}  // namespace

bool isRetryableConnectFailure(const std::exception& error) {
    if (auto* helperError = dynamic_cast<const KIVHelperError*>(&error)) {
        switch (helperError->kind()) {
            case KIVHelperError::Kind::connectFailed:
            case KIVHelperError::Kind::writeFailed:
            case KIVHelperError::Kind::readFailed:
                return true;
            case KIVHelperError::Kind::socketCreateFailed:
            case KIVHelperError::Kind::invalidPath:
                return false;
            case KIVHelperError::Kind::commandFailed:
                return namesSocketFailure(helperError->payload());
        }
        return false;
    }
    return namesSocketFailure(localizedDescription(error));
}

KIVHelperModel::KIVHelperModel(std::shared_ptr<KIVHelperInstallerInterface> installer,
                               KIVHelperModelSettings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      client_(settings_.socketPath, settings_.timings, settings_.scheduler),
      installer_(std::move(installer)),
      pollTimer_(settings_.scheduler, this, [this] {
          // Fire and forget: the cycle re-arms the timer when it ends.
          auto cycle = pollOnce(pollGeneration_.current());
          Q_UNUSED(cycle);
      }) {}

void KIVHelperModel::setStatus(const VpnStatus& status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged();
}

void KIVHelperModel::setIsBusy(bool busy) {
    if (isBusy_ == busy) return;
    isBusy_ = busy;
    emit isBusyChanged();
}

void KIVHelperModel::setMessage(const std::optional<QString>& message) {
    if (message_ == message) return;
    message_ = message;
    emit messageChanged();
}

QVariant KIVHelperModel::installStateValue() const {
    return installState_ ? QVariant::fromValue(*installState_) : QVariant();
}

void KIVHelperModel::setInstallState(const std::optional<KIVHelperInstallState>& state) {
    if (installState_ == state) return;
    installState_ = state;
    emit installStateChanged();
}

QCoro::Task<void> KIVHelperModel::lookAtInstallation() {
    // The installer may outlive a model that goes away meanwhile; the model may not.
    QPointer<KIVHelperModel> self(this);
    auto installer = installer_;
    const KIVHelperInstallState state = co_await installer->installedState();
    if (self) setInstallState(state);
}

// Every flow holds the model weakly and stops when it is gone: the exchanges and checks it
// awaits may end after the model (a test's, say) was destroyed. Exchanges use a copy of the
// client, which lives in the flow.
QCoro::Task<void> KIVHelperModel::start() {
    QPointer<KIVHelperModel> self(this);
    auto installer = installer_;
    co_await lookAtInstallation();
    if (!self) co_return;
    std::optional<QString> readinessError;
    try {
        co_await installer->ensureReady(false);
    } catch (const std::exception& error) {
        readinessError = localizedDescription(error);
    }
    if (!self) co_return;
    co_await lookAtInstallation();
    if (!self) co_return;
    if (!readinessError) {
        co_await detachOwnerWatchdog();
        if (!self) co_return;
    } else {
        // Shown as it is; the refresh below replaces it.
        setMessage(readinessError);
    }
    co_await refreshStatus(false);
    if (!self) co_return;
    startPolling();
}

void KIVHelperModel::startPolling() {
    pollGeneration_.next();
    pollTimer_.start(settings_.pollInterval);
}

QCoro::Task<void> KIVHelperModel::pollOnce(OperationGeneration::Ticket ticket) {
    QPointer<KIVHelperModel> self(this);
    co_await readStatus(true, false);
    if (!self) co_return;
    // A later start owns the poll from then on.
    if (pollGeneration_.isCurrent(ticket)) pollTimer_.start(settings_.pollInterval);
}

QCoro::Task<void> KIVHelperModel::refreshStatus(bool quiet) {
    return readStatus(quiet, false);
}

QCoro::Task<void> KIVHelperModel::readStatus(bool quiet, bool commandsOwn) {
    QPointer<KIVHelperModel> self(this);
    const KIVHelperClient client = client_;
    const quint64 reading = ++readingsBegun_;
    std::optional<QString> reply;
    try {
        reply = co_await client.sendStatus();
    } catch (const std::exception&) {
    }
    if (!self) co_return;
    applyStatusReply(reply, quiet, commandsOwn, reading);
}

void KIVHelperModel::applyStatusReply(const std::optional<QString>& reply, bool quiet,
                                      bool commandsOwn, quint64 reading) {
    if (reading < newestReadingShown_) return;
    const bool held = upInFlight() && !commandsOwn;
    if (!reply) {
        if (held) {
            if (!quiet) setMessage(QStringLiteral("Проверяем helper..."));
            return;
        }
        applyStatusFailure(quiet);
        return;
    }
    VpnStatus read = VpnStatus::fromHelperResponse(*reply);
    // A held reading keeps the busy state, so it does not stand for the state shown: the
    // command's own reading, begun earlier, still replaces it.
    if (held) {
        read.state = status_.state;
    } else {
        newestReadingShown_ = reading;
    }
    setStatus(read);
    consecutiveStatusFailures_ = 0;
    if (!quiet) setMessage(std::nullopt);
}

void KIVHelperModel::applyStatusFailure(bool quiet) {
    ++consecutiveStatusFailures_;
    // One or two misses keep the last good status; the daemon may just be busy.
    if (consecutiveStatusFailures_ > 2) setStatus(VpnStatus::disconnected);
    if (!quiet) setMessage(QStringLiteral("Проверяем helper..."));
}

QCoro::Task<void> KIVHelperModel::connectTunnel(bool antiLeakEnabled) {
    co_await runCommand(KIVHelperCommand::up(antiLeakEnabled, ::getpid()), VpnConnectionState::connecting,
                        QStringLiteral("VPN подключен."));
}

void KIVHelperModel::UpFlight::end() {
    ended = true;
    const std::vector<std::coroutine_handle<>> waiters = std::move(waiting);
    waiting.clear();
    for (const std::coroutine_handle<> waiter : waiters) waiter.resume();
}

QCoro::Task<void> KIVHelperModel::runCommand(KIVHelperCommand command, VpnConnectionState busyState,
                                             QString successMessage) {
    if (isBusy_) co_return;
    QPointer<KIVHelperModel> self(this);
    const KIVHelperClient client = client_;
    auto installer = installer_;
    setIsBusy(true);
    VpnStatus busyStatus = status_;
    busyStatus.state = busyState;
    setStatus(busyStatus);

    const bool up = command.isUp();
    std::shared_ptr<UpFlight> flight;
    if (up) {
        flight = std::make_shared<UpFlight>();
        upFlight_ = flight;
    }

    std::optional<QString> failure;
    bool succeeded = false;
    try {
        co_await installer->ensureReady(true);
        if (up && !interruptRequested(flight.get())) {
            // Release any earlier tunnel but keep the kill switch before the new one comes up.
            try {
                co_await client.send(KIVHelperCommand::downKeepAntiLeak());
            } catch (const std::exception&) {
            }
        }
        // A disconnect asked for meanwhile: nothing more of this command goes out.
        if (!interruptRequested(flight.get())) {
            const QString reply = co_await sendCommandWithRetry(client, command, flight.get());
            if (!isOk(reply)) throw KIVHelperError::commandFailed(reply);
            succeeded = true;
        }
    } catch (const std::exception& error) {
        failure = localizedDescription(error);
    }
    if (!self) co_return;

    if (interruptRequested(flight.get())) {
        // The pending disconnect publishes its own outcome and reads the status after it.
        upFlight_.reset();
        setIsBusy(false);
        flight->end();
        co_return;
    }
    if (succeeded) {
        co_await lookAtInstallation();
        if (!self) co_return;
        setMessage(successMessage);
    }
    if (failure) setMessage(commandFailureText(*failure));

    // The command's own reading replaces the busy state; until it has, other readings keep it.
    co_await readStatus(true, true);
    if (!self) co_return;
    if (flight) upFlight_.reset();
    setIsBusy(false);
    if (flight) flight->end();
}

QCoro::Task<QString> KIVHelperModel::sendCommandWithRetry(KIVHelperClient client, KIVHelperCommand command,
                                                          const UpFlight* flight) {
    try {
        co_return co_await client.send(command);
    } catch (const std::exception& error) {
        if (!command.isUp() || !isRetryableConnectFailure(error)) {
            throw;
        }
        // A disconnect is waiting: another attempt would only bring up what it takes down.
        if (interruptRequested(flight)) throw;
    }
    // The daemon may still be bringing the first attempt up: tear that down, then ask again.
    try {
        co_await client.send(KIVHelperCommand::downKeepAntiLeak());
    } catch (const std::exception&) {
    }
    co_return co_await client.send(command);
}

QCoro::Task<void> KIVHelperModel::interruptWithDisconnect(bool releaseAntiLeak) {
    VpnStatus stopping = status_;
    stopping.state = VpnConnectionState::disconnecting;
    setStatus(stopping);

    QPointer<KIVHelperModel> self(this);
    const KIVHelperClient client = client_;
    const KIVHelperCommand command = KIVHelperCommand::down(!releaseAntiLeak);

    // The daemon answers nothing before the running bring-up ends: wait for the up command
    // rather than queue behind it and give up after the usual limit. Until this disconnect's
    // own reading, other readings keep showing it under way.
    bool waited = false;
    if (UpFlight* flight = upFlight_.get(); flight && !flight->ended) {
        flight->interruptRequested = true;
        ++pendingInterrupts_;
        waited = true;
        co_await UpFlightEnd{flight};
        if (!self) co_return;
    }

    std::optional<QString> reply;
    std::optional<QString> error;
    try {
        reply = co_await client.send(command);
    } catch (const std::exception& e) {
        error = localizedDescription(e);
    }
    if (!self) co_return;
    if (reply && isOk(*reply)) {
        setMessage(QStringLiteral("VPN отключен."));
    } else {
        setMessage(commandFailureText(reply ? *reply : *error));
    }
    co_await readStatus(true, true);
    if (waited && self) --pendingInterrupts_;
}

QCoro::Task<void> KIVHelperModel::detachOwnerWatchdog() {
    QPointer<KIVHelperModel> self(this);
    const KIVHelperClient client = client_;
    try {
        co_await client.send(KIVHelperCommand::detachOwner());
    } catch (const std::exception& error) {
        if (self) setMessage(localizedDescription(error));
    }
}
