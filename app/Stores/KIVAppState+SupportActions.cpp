// The support page's actions: reloading the tickets, sending a message (shown at once as a
// local ticket), and sending the helper's diagnostics to support.
#include "Stores/KIVAppState.h"

#include "Stores/KIVSupportText.h"
#include "Support/KIVError.h"
#include "Support/TextHelpers.h"

#include <QUuid>

#include <algorithm>
#include <exception>

namespace {

// The status text shown after a message goes out, whether the socket took it or the HTTPS request
// created it.
const QString sentText = QStringLiteral("Сообщение отправлено в поддержку.");

// The list is taken by value and returned without every ticket whose id equals the given id; an id
// that is not listed leaves the list as it was.
QList<SupportTicket> withoutTicket(QList<SupportTicket> tickets, const QString& id) {
    tickets.removeIf([&](const SupportTicket& ticket) { return ticket.id == id; });
    return tickets;
}

}  // namespace

// The epoch is read before the load so the check after it can tell whether a sign-out or account
// change happened while the load was suspended; in that case the socket is not reopened for the
// session that is current now.
QCoro::Task<> KIVAppState::refreshSupport() {
    if (!session_) co_return;
    const Epoch epoch = accountEpoch_.current();
    auto load = loadSupport(session_->accessToken, loadScope());
    co_await std::move(load);
    if (!isCurrentAccount(epoch)) co_return;
    // The socket again, with the current token.
    connectSupportSocketIfPossible();
}

// The task is started and not awaited here; its result is not observed by the caller.
void KIVAppState::requestRefreshSupport() { refreshSupport(); }

// Returns true when the socket accepted the message or the HTTPS request created a ticket. Returns
// false for a body that is empty after trimming, for a missing session and for a failed request;
// after an account change it only returns the outcome.
QCoro::Task<bool> KIVAppState::sendSupportMessage(QString body, std::optional<QString> subject) {
    const QString text = KIVText::trimmedWhitespaceAndNewlines(body);
    if (text.isEmpty() || !session_) co_return false;

    // A subject that is missing or blank after trimming is replaced by one derived from the body.
    QString topic = subject ? KIVText::trimmedWhitespaceAndNewlines(*subject) : QString();
    if (topic.isEmpty()) topic = KIVSupportText::subjectFromBody(text);

    // Shown at once.
    const SupportTicket local = optimisticSupportTicket(topic, text);
    // The local ticket goes to the front, so it is listed first until a server ticket replaces it.
    QList<SupportTicket> tickets = supportTickets_;
    tickets.prepend(local);
    setSupportTickets(std::move(tickets));

    // The open socket takes it; the local ticket stays until the socket's ticket event or
    // the next ticket list replaces it.
    if (supportSocket_->send(text, topic, std::nullopt)) {
        setStatusMessage(sentText);
        co_return true;
    }

    // Otherwise over HTTPS.
    const Epoch epoch = accountEpoch_.current();
    // The exception is kept rather than handled inside the catch, so the account check below runs
    // before anything is shown for it.
    std::exception_ptr failure;
    std::optional<SupportTicket> created;
    try {
        auto request = api_.createSupportTicket(session_->accessToken, topic, text);
        created = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // The account went meanwhile: its ticket must not land in the next account's list.
    if (!isCurrentAccount(epoch)) co_return !failure;

    if (!failure) {
        // The local ticket is replaced by the created ticket; the status text is the same one the
        // socket path shows.
        replaceOptimisticSupportTicket(local, *created);
        setStatusMessage(sentText);
        co_return true;
    }

    // No report for a failed message.
    setSupportTickets(withoutTicket(supportTickets_, local.id));
    // The error's own text replaces the status, and the local ticket was removed just before it.
    setStatusMessage(localizedDescription(failure));
    co_return false;
}

// The id prefix is the one isLocalTicket recognises, and the message's sender is the one
// supportTicketMatchesUserMessage checks. Together they let a pushed server ticket that carries
// the same trimmed text remove this local ticket.
SupportTicket KIVAppState::optimisticSupportTicket(const QString& subject, const QString& body) const {
    // A single timestamp, in UTC ISO form, serves as both the ticket's creation and update time
    // and the message's time.
    const QString now = factory_.environment().clock->now().toUTC().toString(Qt::ISODate);
    SupportTicket ticket;
    ticket.id = QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ticket.subject = subject;
    ticket.message = body;
    ticket.status = QStringLiteral("open");
    ticket.source = QStringLiteral("macos-native");
    ticket.createdAt = now;
    ticket.updatedAt = now;

    SupportMessage message;
    message.id = ticket.id + QStringLiteral("-message");
    message.ticketId = ticket.id;
    message.sender = QStringLiteral("user");
    // Without a loaded user, the author id stays at its default.
    if (user_) message.authorId = user_->id;
    message.body = body;
    message.createdAt = now;
    ticket.messages = QList<SupportMessage>{message};
    return ticket;
}

// The created ticket takes the local ticket's place in the list, so its position is kept.
void KIVAppState::replaceOptimisticSupportTicket(const SupportTicket& local, const SupportTicket& ticket) {
    QList<SupportTicket> tickets = supportTickets_;
    const auto same = std::find_if(tickets.begin(), tickets.end(),
                                   [&](const SupportTicket& other) { return other.id == local.id; });
    // The local ticket is already gone, for example because a socket event removed it. The created
    // ticket is then merged by id, which replaces a copy that is already listed instead of adding
    // a second one.
    if (same == tickets.end()) {
        upsertSupportTicket(ticket);
        return;
    }
    *same = ticket;
    setSupportTickets(std::move(tickets));
}

// The steps run in a fixed order: the helper's report, then the diagnostics upload, then a support
// message. After each suspension the account is checked, and nothing further is sent once it has
// changed.
QCoro::Task<> KIVAppState::sendSupportDiagnostics(KIVHelperModel& helper) {
    if (!session_) co_return;
    const Epoch epoch = accountEpoch_.current();

    // The helper's own report, or why there is none.
    QString report;
    // A failed exchange does not stop the flow: its error text becomes the report, so the upload
    // and the message still go out.
    try {
        auto exchange = helper.client().send(KIVHelperCommand::diagnostics());
        report = co_await std::move(exchange);
    } catch (...) {
        report = QStringLiteral("helper diagnostics unavailable: ") + localizedDescription(std::current_exception());
    }
    if (!isCurrentAccount(epoch)) co_return;

    // Secrets redacted (never sent unredacted), at most 2800 characters.
    const QString attachment = KIVSupportText::attachment(report);

    // The upload's level is "ok" only while the tunnel is connected and "info" in every other
    // state; its field carries a shorter sample of the attachment.
    const VpnStatus status = helper.status();
    auto upload = submitDiagnostics(
        epoch, QStringLiteral("manual_support_diagnostics"),
        status.state == VpnConnectionState::connected ? QStringLiteral("ok") : QStringLiteral("info"), status,
        {{QStringLiteral("support_attachment"), QStringLiteral("true")},
         {QStringLiteral("helper_diagnostics"),
          KIVSupportText::truncated(attachment, KIVSupportText::reportSampleLength)}});
    co_await std::move(upload);
    if (!isCurrentAccount(epoch)) co_return;

    // The status as it is now.
    const VpnStatus now = helper.status();
    // The server shown is the display name of the stored location when it is listed. Otherwise it
    // is the raw target id, which under automatic selection may be a different location.
    QString server = targetLocationId();
    const QString stored = storedSelectedLocationId();
    for (const VpnLocation& location : locations_) {
        if (location.id == stored) {
            server = location.displayName();
            break;
        }
    }
    const QString body = QStringLiteral("Диагностика KIV Native macOS\n\nСервер: ") + server +
                         QStringLiteral("\nVPN: ") + rawValue(now.state) + QStringLiteral("\nEndpoint: ") +
                         now.endpoint.value_or(QStringLiteral("unknown")) + QStringLiteral("\nRX/TX: ") +
                         QString::number(now.rxBytes) + u'/' + QString::number(now.txBytes) +
                         QStringLiteral("\n\n") + attachment;

    // The subject is made from the body.
    auto send = sendSupportMessage(body, std::nullopt);
    // The body is never blank because its header is fixed text, so sendSupportMessage proceeds
    // unless the session is gone; it also makes its own account check.
    co_await std::move(send);
}

void KIVAppState::requestSendSupportDiagnostics(KIVHelperModel* helper) {
    // A null helper is ignored.
    if (helper) sendSupportDiagnostics(*helper);
}
