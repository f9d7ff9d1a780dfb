#pragma once

#include "Models/SupportRecords.h"

#include <QList>
#include <QString>

// One row of the support transcript: an ordinary bubble for one message, or two or more
// consecutive automatic diagnostics reports drawn as one bubble. Everything the page shows
// of a row is derived here, so the view only lays it out.
class SupportChatItem {
public:
    enum class Kind { Message, DiagnosticGroup };

    // The colour of the bubble's text, named by the palette colour it uses.
    enum class BodyColor {
        Text,         // Color.kivText: the user's own bubbles
        DimmedText,   // Color.kivText at opacity 0.82: reports from anyone else
        Subtext,      // Color.kivSubtext: every other bubble
    };

    static SupportChatItem message(SupportMessage message);
    // The messages in transcript order; the transcript forms groups of two or more only.
    static SupportChatItem diagnosticGroup(QString id, QList<SupportMessage> messages);

    Kind kind() const { return m_kind; }
    bool isDiagnosticGroup() const { return m_kind == Kind::DiagnosticGroup; }
    // The message of a single bubble (one element), or the group's messages.
    const QList<SupportMessage>& messages() const { return m_messages; }

    // Identity in the list and scroll target: the message key, or the group id.
    QString id() const { return m_id; }
    // The message's sender; for a group the last message's, "user" when it has none.
    QString sender() const;
    // The sender counts as the user when it reads "user" in any letter case: side,
    // colours and outline of the bubble follow this.
    bool isFromUser() const;
    // "HH:mm" of the (last) message, empty when its time does not parse.
    QString timeText() const;
    // Whether the bubble offers to show more: a long single message, or any real group.
    bool canExpand() const;
    // A group, or a single message whose body is an automatic report (smaller type, wider
    // bubble, dimmer colours).
    bool isDiagnostic() const;
    // The bubble's text: the group's summary or its reports, the message shortened or whole.
    QString displayText(bool expanded) const;
    BodyColor bodyColor() const;

    bool operator==(const SupportChatItem&) const = default;

private:
    friend struct SupportChatItemFactory;  // the transcript, which has the key at hand
    SupportChatItem(Kind kind, QString id, QList<SupportMessage> messages);

    Kind m_kind;
    QString m_id;
    QList<SupportMessage> m_messages;
};
