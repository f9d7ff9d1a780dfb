/*
 * Builds transcript rows and derives what each row shows from its messages. A single bubble takes
 * the message key as its id, while a group takes the id it is given. The sender, the time and the
 * user check read the last message; length and report checks read the first. The body text goes
 * through the builder's rules, either for a group or for a single body.
 */
#include "Views/Support/SupportChatItem.h"

#include "Support/TextHelpers.h"
#include "Views/Support/SupportChatBuilder.h"
#include "Views/Support/SupportChatText.h"
#include "Views/Support/SupportDates.h"

SupportChatItem::SupportChatItem(Kind kind, QString id, QList<SupportMessage> messages)
    : m_kind(kind), m_id(std::move(id)), m_messages(std::move(messages)) {}

SupportChatItem SupportChatItem::message(SupportMessage message) {
    QString key = SupportChatBuilder::messageKey(message);
    return SupportChatItem(Kind::Message, std::move(key), {std::move(message)});
}

SupportChatItem SupportChatItem::diagnosticGroup(QString id, QList<SupportMessage> messages) {
    return SupportChatItem(Kind::DiagnosticGroup, std::move(id), std::move(messages));
}

QString SupportChatItem::sender() const {
    return m_messages.isEmpty() ? QStringLiteral("user") : m_messages.last().sender;
}

bool SupportChatItem::isFromUser() const { return KIVText::lowercased(sender()) == u"user"; }

QString SupportChatItem::timeText() const {
    if (m_messages.isEmpty()) return {};
    return kivSupportTime(m_messages.last().createdAt).value_or(QString());
}

bool SupportChatItem::canExpand() const {
    // A group of zero messages cannot expand. A group of exactly one falls through and is judged
    // by its body's length, like a single message.
    if (m_kind == Kind::DiagnosticGroup && m_messages.size() != 1) return m_messages.size() > 1;
    return SupportChatText::isLongBody(m_messages.first().body);
}

bool SupportChatItem::isDiagnostic() const {
    return m_kind == Kind::DiagnosticGroup || SupportChatBuilder::isDiagnostic(m_messages.first().body);
}

QString SupportChatItem::displayText(bool expanded) const {
    if (m_kind == Kind::DiagnosticGroup) {
        return SupportChatBuilder::diagnosticGroupBody(m_messages, expanded);
    }
    return SupportChatBuilder::displayBody(m_messages.first().body, expanded);
}

SupportChatItem::BodyColor SupportChatItem::bodyColor() const {
    // The user check comes first, so the user's own reports keep the full text colour and only
    // other senders' reports are dimmed.
    if (isFromUser()) return BodyColor::Text;
    return isDiagnostic() ? BodyColor::DimmedText : BodyColor::Subtext;
}
