// The support socket's wiring: its flags mirrored, its snapshots and pushed tickets merged
// into the ticket list.
#include "Stores/KIVAppState.h"

#include "Support/TextHelpers.h"

#include <QPointer>

#include <algorithm>

namespace {

bool isLocalTicket(const SupportTicket& ticket) { return ticket.id.startsWith(QLatin1String("local-")); }

}  // namespace

void KIVAppState::observeSupportSocket() {
    // Once per object.
    if (!cancellables_.isEmpty()) return;
    // The current values at once, then every change.
    setSupportSocketConnected(supportSocket_->isConnected());
    setSupportSocketReconnecting(supportSocket_->isReconnecting());
    // The connections end with either object.
    cancellables_ << QObject::connect(supportSocket_.get(), &SupportSocketClient::isConnectedChanged, this,
                                      [this](bool connected) { setSupportSocketConnected(connected); });
    cancellables_ << QObject::connect(supportSocket_.get(), &SupportSocketClient::isReconnectingChanged, this,
                                      [this](bool reconnecting) { setSupportSocketReconnecting(reconnecting); });
}

void KIVAppState::connectSupportSocketIfPossible() {
    if (!session_) return;
    // Events of a socket opened for an account that has gone are dropped.
    const QPointer<KIVAppState> self(this);
    const Epoch epoch = accountEpoch_.current();
    supportSocket_->connectSocket(
        session_->accessToken,
        [self, epoch](QList<SupportTicket> tickets) {
            if (!self || !self->isCurrentAccount(epoch)) return;
            self->setSupportTickets(std::move(tickets));
        },
        [self, epoch](SupportTicket ticket) {
            if (!self || !self->isCurrentAccount(epoch)) return;
            self->upsertSupportTicket(ticket);
        });
}

void KIVAppState::upsertSupportTicket(const SupportTicket& ticket) {
    QList<SupportTicket> tickets = supportTickets_;
    // The local tickets this one answers go.
    tickets.removeIf([&](const SupportTicket& local) {
        return isLocalTicket(local) && supportTicketMatchesUserMessage(local, ticket);
    });
    // Replace in place, or insert at the front.
    const auto same = std::find_if(tickets.begin(), tickets.end(),
                                   [&](const SupportTicket& other) { return other.id == ticket.id; });
    if (same != tickets.end()) {
        *same = ticket;
    } else {
        tickets.prepend(ticket);
    }
    setSupportTickets(std::move(tickets));
}

bool KIVAppState::supportTicketMatchesUserMessage(const SupportTicket& local, const SupportTicket& incoming) {
    const QString message = KIVText::trimmedWhitespaceAndNewlines(local.message);
    if (message.isEmpty()) return false;
    if (KIVText::trimmedWhitespaceAndNewlines(incoming.message) == message) return true;
    if (!incoming.messages) return false;
    return std::any_of(incoming.messages->cbegin(), incoming.messages->cend(), [&](const SupportMessage& m) {
        return m.sender.compare(QLatin1String("user"), Qt::CaseInsensitive) == 0 &&
               KIVText::trimmedWhitespaceAndNewlines(m.body) == message;
    });
}
