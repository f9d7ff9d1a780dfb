#pragma once

#include "Models/SupportRecords.h"
#include "Views/Support/SupportChatItem.h"

#include <QList>
#include <QMap>
#include <QString>

// Turns the user's support tickets into one chat and holds the text rules of its bubbles.
// Pure functions: no state, no input or output, no failure.
//
// Counting: "characters" are user-perceived characters (grapheme clusters); lines are the
// pieces between line-break characters (U+000A to U+000D, U+0085, U+2028, U+2029), empty
// pieces included, so CR LF is two breaks; "trimmed" strips white space and line breaks.
namespace SupportChatBuilder {

// The whole transcript: the messages of chatMessages(), with runs of two or more
// consecutive automatic reports gathered into one group.
QList<SupportChatItem> items(const QList<SupportTicket>& tickets);

// Every ticket's messages, oldest first (unreadable times first, ties in list order),
// without repeats: unique(), then removeNearDuplicates().
QList<SupportMessage> chatMessages(const QList<SupportTicket>& tickets);

// The ticket's own messages when it has any; else up to two made from it: the opening
// text from the user ("<id>-user", at createdAt) and the support's note ("<id>-admin",
// at updatedAt), each only when not blank.
QList<SupportMessage> legacyMessages(const SupportTicket& ticket);

// Keeps the first message of each message key.
QList<SupportMessage> unique(const QList<SupportMessage>& messages);

// Drops a message that repeats the one before it in the list: same sender (exactly), same
// normalized body, at most 10 s apart (unreadable times count as the distant past).
QList<SupportMessage> removeNearDuplicates(const QList<SupportMessage>& messages);

// id, ticketId, sender, createdAt (as sent) and the trimmed body, joined with ":".
QString messageKey(const SupportMessage& message);

// Words separated by one space, lower-cased: how repeats are compared.
QString normalize(const QString& text);

// "diagnostics", the first message's ticketId and createdAt, the last one's createdAt and
// the count, joined with ":"; "diagnostics-empty" for no messages.
QString diagnosticGroupID(const QList<SupportMessage>& messages);

// Whether a body is an automatic diagnostics report.
bool isDiagnostic(const QString& body);

// The "key: value" lines of a report, and "error=" lines under the key "error".
QMap<QString, QString> diagnosticFields(const QString& body);

// "Автоматическая диагностика" and the report's status, reason and error, one per line.
QString diagnosticPreview(const QString& body);

// The text of a single bubble: whole when expanded or short, else the report's preview or
// the first lines shortened (never inside a character).
QString displayBody(const QString& body, bool expanded);

// The text of a group's bubble: a summary of the last report, or every report's preview.
QString diagnosticGroupBody(const QList<SupportMessage>& messages, bool expanded);

// Whether the first ticket that is neither closed nor resolved ends with the user's message.
bool needsReply(const QList<SupportTicket>& tickets);

// The first non-blank line of a message, at most 46 characters; "Вопрос в поддержку"
// when there is none.
QString buildSubject(const QString& text);

}  // namespace SupportChatBuilder
