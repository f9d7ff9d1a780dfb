/*
 * Turns each command kind into its wire word and line. Up commands add the owner's process id and
 * take the longer reply limit.
 */
#include "Services/HelperLink/KIVHelperCommand.h"

#include "Services/HelperLink/KIVHelperClient.h"

KIVHelperCommand KIVHelperCommand::up(bool antiLeak, qint64 ownerPid) {
    return KIVHelperCommand(antiLeak ? Kind::up : Kind::upNoAntiLeak, ownerPid);
}

QString KIVHelperCommand::word() const {
    switch (kind_) {
        case Kind::status: return QStringLiteral("status");
        case Kind::up: return QStringLiteral("up");
        case Kind::upNoAntiLeak: return QStringLiteral("up-no-antileak");
        case Kind::down: return QStringLiteral("down");
        case Kind::downKeepAntiLeak: return QStringLiteral("down-keep-antileak");
        case Kind::detachOwner: return QStringLiteral("detach-owner");
        case Kind::diagnostics: return QStringLiteral("diagnostics");
    }
    // This is reached only for a value outside the enumerators and yields an empty word.
    return {};
}

QString KIVHelperCommand::line() const {
    // For example, up(true, 4242) gives "up owner_pid=4242", and up(false, 4242) gives
    // "up-no-antileak owner_pid=4242".
    if (isUp()) return word() + QStringLiteral(" owner_pid=") + QString::number(ownerPid_);
    return word();
}

std::chrono::milliseconds KIVHelperCommand::replyTimeout(const KIVHelperTimings& timings) const {
    // With default timings, this is 120000 ms for either up kind and 5000 ms for every other
    // command.
    return isUp() ? timings.upReceiveTimeout : timings.receiveTimeout;
}
