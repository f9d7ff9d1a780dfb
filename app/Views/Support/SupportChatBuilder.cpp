/*
 * Turns support tickets into the chat page's transcript. orderedChat expands each ticket into
 * messages and stamps each with its parsed time. It then sorts them stably by time, drops exact
 * duplicates by key and collapses bursts of near-duplicates. items folds consecutive diagnostic
 * reports into one group item and wraps every other message alone. The remaining functions shape
 * text for display: diagnostic fields and previews, shortened bodies, group bodies, the
 * reply-needed flag and a subject taken from the first non-blank line.
 */
#include "Views/Support/SupportChatBuilder.h"

#include "Support/TextHelpers.h"
#include "Views/Support/SupportChatText.h"
#include "Views/Support/SupportDates.h"

#include <QSet>
#include <QStringMatcher>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

using SupportChatText::lines;

const QString kReportTitle = QStringLiteral("Автоматическая диагностика");
const QString kStatusKey = QStringLiteral("status");
const QString kReasonKey = QStringLiteral("reason");
const QString kErrorKey = QStringLiteral("error");

// A time that does not parse sorts before every real one.
constexpr qint64 kDistantPast = std::numeric_limits<qint64>::min();

// Unparseable times become kDistantPast, so those messages sort first and keep their input order
// among themselves.
qint64 chatTime(const QString& createdAt) {
    const auto date = SupportDateParser::parse(createdAt);
    return date ? date->toMSecsSinceEpoch() : kDistantPast;
}

bool withinTenSeconds(qint64 a, qint64 b) {
    // Two unreadable times are both the distant past, 0 s apart; one alone is far from any
    // real time. Real times are four-digit years, so the difference cannot overflow.
    if (a == kDistantPast || b == kDistantPast) return a == b;
    // The window is inclusive: times 10 000 ms apart are near, 10 001 ms apart are not.
    return (a > b ? a - b : b - a) <= 10'000;
}

// A message with its time read once, for sorting and comparing, and its key once made.
struct TimedMessage {
    SupportMessage message;
    // Milliseconds since the epoch, or kDistantPast when createdAt did not parse.
    qint64 time;
    // Filled by uniqueTimed; every entry leaving orderedChat has it set, and items hands it on as
    // the item's key.
    QString key;
};

std::vector<TimedMessage> timed(const QList<SupportMessage>& messages) {
    std::vector<TimedMessage> out;
    out.reserve(messages.size());
    // Keys stay empty here because near-duplicate removal never reads them.
    for (const auto& m : messages) out.push_back({m, chatTime(m.createdAt), {}});
    return out;
}

QList<SupportMessage> untimed(const std::vector<TimedMessage>& messages) {
    QList<SupportMessage> out;
    out.reserve(qsizetype(messages.size()));
    for (const auto& m : messages) out.append(m.message);
    return out;
}

std::vector<TimedMessage> uniqueTimed(std::vector<TimedMessage> messages) {
    QSet<QString> seen;
    seen.reserve(qsizetype(messages.size()));
    std::vector<TimedMessage> kept;
    kept.reserve(messages.size());
    for (auto& m : messages) {
        // Stored on the entry so items can reuse it without building it again.
        m.key = SupportChatBuilder::messageKey(m.message);
        // The first occurrence of a key wins, which after sorting is the earliest one.
        if (seen.contains(m.key)) continue;
        seen.insert(m.key);
        kept.push_back(std::move(m));
    }
    return kept;
}

std::vector<TimedMessage> withoutNearDuplicates(std::vector<TimedMessage> messages) {
    // Every message is compared with its predecessor in the list, kept or not, so a burst of
    // repeats shrinks to its first however long it lasts. Each body is normalized at most
    // once, and only when sender and time already match.
    std::vector<char> repeat(messages.size(), 0);
    QString previousNormalized;
    bool previousIsNormalized = false;
    // Starts at 1: the first message has no predecessor and is always kept.
    for (size_t i = 1; i < messages.size(); ++i) {
        const auto& previous = messages[i - 1];
        const auto& current = messages[i];
        QString currentNormalized;
        bool currentIsNormalized = false;
        if (previous.message.sender == current.message.sender &&
            withinTenSeconds(previous.time, current.time)) {
            // Reuses the predecessor's normalized body when the previous step computed it;
            // otherwise computes it now.
            if (!previousIsNormalized) {
                previousNormalized = SupportChatBuilder::normalize(previous.message.body);
            }
            currentNormalized = SupportChatBuilder::normalize(current.message.body);
            currentIsNormalized = true;
            // For example, "Hello  World" and then "hello world" from the same sender 3 s apart
            // both normalize to "hello world", so the second is marked as a repeat.
            repeat[i] = previousNormalized == currentNormalized;
        }
        // Passes the body on only together with its flag, so the next step recomputes a body that
        // was never normalized.
        previousNormalized = std::move(currentNormalized);
        previousIsNormalized = currentIsNormalized;
    }
    std::vector<TimedMessage> kept;
    kept.reserve(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        if (!repeat[i]) kept.push_back(std::move(messages[i]));
    }
    return kept;
}

std::vector<TimedMessage> orderedChat(const QList<SupportTicket>& tickets) {
    std::vector<TimedMessage> all;
    qsizetype count = 0;
    for (const auto& ticket : tickets) {
        // This is only a reserve estimate: a ticket without its own messages yields at most two
        // (its text and its admin note).
        count += ticket.messages && !ticket.messages->isEmpty() ? ticket.messages->size() : 2;
    }
    all.reserve(size_t(count));
    for (const auto& ticket : tickets) {
        const QList<SupportMessage> messages = SupportChatBuilder::legacyMessages(ticket);
        for (const auto& m : messages) all.push_back({m, chatTime(m.createdAt), {}});
    }
    // The stable sort keeps messages with equal times, all unparseable ones included, in ticket
    // order and then list order.
    std::stable_sort(all.begin(), all.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.time < b.time; });
    // Exact duplicates go first, so the near-duplicate pass compares the neighbours that remain
    // after sorting.
    return withoutNearDuplicates(uniqueTimed(std::move(all)));
}

QString trimmed(const QString& text) { return KIVText::trimmedWhitespaceAndNewlines(text); }

}  // namespace

// Makes a single message's item with the key the transcript already built for it.
struct SupportChatItemFactory {
    static SupportChatItem message(TimedMessage&& entry) {
        return SupportChatItem(SupportChatItem::Kind::Message, std::move(entry.key),
                               {std::move(entry.message)});
    }
};

namespace SupportChatBuilder {

QList<SupportChatItem> items(const QList<SupportTicket>& tickets) {
    QList<SupportChatItem> out;
    std::vector<TimedMessage> run;
    // A run of one diagnostic stays a plain message. Two or more become one group, whose id is
    // built from the group's first ticket, first and last times, and size.
    const auto flush = [&] {
        if (run.size() == 1) {
            out.append(SupportChatItemFactory::message(std::move(run.front())));
        } else if (run.size() > 1) {
            const QList<SupportMessage> group = untimed(run);
            out.append(SupportChatItem::diagnosticGroup(diagnosticGroupID(group), group));
        }
        run.clear();
    };
    // Any non-diagnostic message ends the pending run, so only consecutive reports are grouped.
    for (auto& entry : orderedChat(tickets)) {
        if (isDiagnostic(entry.message.body)) {
            run.push_back(std::move(entry));
            continue;
        }
        flush();
        out.append(SupportChatItemFactory::message(std::move(entry)));
    }
    // Emits a run still pending at the end of the transcript.
    flush();
    return out;
}

QList<SupportMessage> chatMessages(const QList<SupportTicket>& tickets) {
    return untimed(orderedChat(tickets));
}

QList<SupportMessage> legacyMessages(const SupportTicket& ticket) {
    // A ticket's own non-empty message list is used as is; otherwise messages are made from its
    // legacy text fields.
    if (ticket.messages && !ticket.messages->isEmpty()) return *ticket.messages;
    QList<SupportMessage> made;
    if (!trimmed(ticket.message).isEmpty()) {
        // The made messages' ids derive from the ticket id. The user text is dated at creation and
        // the admin note at the last update.
        made.append({ticket.id + QStringLiteral("-user"), ticket.id, QStringLiteral("user"),
                     std::nullopt, ticket.message, ticket.createdAt});
    }
    // Blank text of either kind makes no message.
    if (ticket.adminNote && !trimmed(*ticket.adminNote).isEmpty()) {
        made.append({ticket.id + QStringLiteral("-admin"), ticket.id, QStringLiteral("admin"),
                     std::nullopt, *ticket.adminNote, ticket.updatedAt});
    }
    return made;
}

QList<SupportMessage> unique(const QList<SupportMessage>& messages) {
    QSet<QString> seen;
    QList<SupportMessage> kept;
    for (const auto& m : messages) {
        // Uses the same key rule as uniqueTimed and keeps the order of first occurrences.
        QString key = messageKey(m);
        if (seen.contains(key)) continue;
        seen.insert(std::move(key));
        kept.append(m);
    }
    return kept;
}

QList<SupportMessage> removeNearDuplicates(const QList<SupportMessage>& messages) {
    return untimed(withoutNearDuplicates(timed(messages)));
}

// Joins id, ticket id, sender, time and trimmed body with ':'. Bodies that differ only in
// surrounding whitespace therefore share a key.
QString messageKey(const SupportMessage& message) {
    // One allocation: the page builds a key for every message on every change of the list.
    const QString body = trimmed(message.body);
    QString key;
    // The +4 covers the four ':' separators.
    key.reserve(message.id.size() + message.ticketId.size() + message.sender.size() +
                message.createdAt.size() + body.size() + 4);
    key.append(message.id).append(u':').append(message.ticketId).append(u':');
    key.append(message.sender).append(u':').append(message.createdAt).append(u':').append(body);
    return key;
}

QString normalize(const QString& text) {
    QString words;
    words.reserve(text.size());
    // Collapses each whitespace run to one space and drops leading and trailing whitespace, since
    // a pending space is written only before a later character. For example, "  Hi\n there "
    // becomes "hi there".
    bool pendingSpace = false;
    for (QChar c : text) {
        if (KIVText::isWhitespaceOrNewline(c)) {
            // A space is never pending while nothing has been written yet, which drops leading
            // whitespace.
            pendingSpace = !words.isEmpty();
            continue;
        }
        if (pendingSpace) words.append(u' ');
        pendingSpace = false;
        words.append(c);
    }
    return KIVText::lowercased(words);
}

QString diagnosticGroupID(const QList<SupportMessage>& messages) {
    // Empty input gets a fixed id instead of reading first() of an empty list.
    if (messages.isEmpty()) return QStringLiteral("diagnostics-empty");
    const QChar sep = u':';
    return QStringLiteral("diagnostics") + sep + messages.first().ticketId + sep +
           messages.first().createdAt + sep + messages.last().createdAt + sep +
           QString::number(messages.size());
}

bool isDiagnostic(const QString& body) {
    // Every body of the transcript passes here; the matchers are built once.
    static const QStringMatcher generatedAt(u"generated_at:");
    static const QStringMatcher check(u"check.");
    static const QStringMatcher status(u"status:");
    // Case-sensitive and matched anywhere in the body. For example, "generated_at:" with "status:
    // ok" counts, but "generated_at:" alone does not.
    return generatedAt.indexIn(body) >= 0 &&
           (check.indexIn(body) >= 0 || status.indexIn(body) >= 0);
}

QMap<QString, QString> diagnosticFields(const QString& body) {
    QMap<QString, QString> fields;
    for (const QString& line : lines(body)) {
        // "error=" lines are read before the colon split, and mid(6) skips that prefix. Unlike
        // colon fields, an empty error value is still stored.
        if (line.startsWith(u"error=")) {
            fields.insert(kErrorKey, trimmed(line.mid(6)));
            continue;
        }
        // Splits at the first colon: "reason: a: b" gives key "reason" and value "a: b". Lines
        // with an empty key or value are skipped, and a repeated key keeps its last value.
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0) continue;
        const QString key = trimmed(line.left(colon));
        const QString value = trimmed(line.mid(colon + 1));
        if (!key.isEmpty() && !value.isEmpty()) fields.insert(key, value);
    }
    return fields;
}

QString diagnosticPreview(const QString& body) {
    const auto fields = diagnosticFields(body);
    QStringList out{kReportTitle};
    // Only status, reason and error are previewed, in that order; a report with none of them shows
    // the title alone.
    if (fields.contains(kStatusKey)) out.append(QStringLiteral("статус: ") + fields.value(kStatusKey));
    if (fields.contains(kReasonKey)) out.append(QStringLiteral("причина: ") + fields.value(kReasonKey));
    if (fields.contains(kErrorKey)) out.append(QStringLiteral("ошибка: ") + fields.value(kErrorKey));
    return out.join(u'\n');
}

QString displayBody(const QString& body, bool expanded) {
    // Expanded or short bodies are returned untouched, and a long diagnostic shows its field
    // preview instead of raw text.
    if (expanded || !SupportChatText::isLongBody(body)) return body;
    if (isDiagnostic(body)) return diagnosticPreview(body);

    const QStringList all = lines(body);
    // For example, a 12-line body shows its first five lines, cut to 360 characters when longer,
    // then "Еще 7 строк диагностики".
    const QString head = all.mid(0, 5).join(u'\n');
    QString shown = SupportChatText::hasAtLeastCharacters(head, 361)
                        ? trimmed(SupportChatText::firstCharacters(head, 360))
                        : trimmed(head);
    shown += QStringLiteral("...");
    if (all.size() >= 6) {
        shown += QStringLiteral("\n\nЕще ") + QString::number(all.size() - 5) +
                 QStringLiteral(" строк диагностики");
    }
    return shown;
}

QString diagnosticGroupBody(const QList<SupportMessage>& messages, bool expanded) {
    if (!expanded) {
        if (messages.isEmpty()) return kReportTitle;
        // Collapsed, the group shows its count, for example " (3)" for three reports, followed by
        // the latest report's status and reason.
        QStringList out{kReportTitle + QStringLiteral(" (") + QString::number(messages.size()) +
                        u')'};
        const auto fields = diagnosticFields(messages.last().body);
        if (fields.contains(kStatusKey)) {
            out.append(QStringLiteral("последний статус: ") + fields.value(kStatusKey));
        }
        if (fields.contains(kReasonKey)) {
            out.append(QStringLiteral("последняя причина: ") + fields.value(kReasonKey));
        }
        return out.join(u'\n');
    }
    QStringList blocks;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Expanded, each report's preview is titled with its 1-based number and formatted time,
        // the time left empty when it does not format.
        const QString title = QStringLiteral("Отчет ") + QString::number(i + 1) +
                              QStringLiteral(", ") +
                              kivSupportTime(messages[i].createdAt).value_or(QString());
        blocks.append(diagnosticPreview(messages[i].body).replace(kReportTitle, title));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

bool needsReply(const QList<SupportTicket>& tickets) {
    // Only the first ticket that is neither closed nor resolved (compared lower-cased) decides;
    // later tickets are never examined.
    for (const auto& ticket : tickets) {
        const QString status = KIVText::lowercased(ticket.status);
        if (status == u"closed" || status == u"resolved") continue;
        const auto messages = legacyMessages(ticket);
        // A reply is needed when that ticket's last message in list order is from "user", in any
        // letter case.
        return !messages.isEmpty() && KIVText::lowercased(messages.last().sender) == u"user";
    }
    return false;
}

QString buildSubject(const QString& text) {
    for (const QString& line : lines(text)) {
        const QString subject = trimmed(line);
        if (subject.isEmpty()) continue;
        // Lines shorter than 47 characters are used whole. Longer ones keep 43 characters plus
        // "...", 46 in all.
        if (!SupportChatText::hasAtLeastCharacters(subject, 47)) return subject;
        return SupportChatText::firstCharacters(subject, 43) + QStringLiteral("...");
    }
    // Text with no non-blank line gets the default subject.
    return QStringLiteral("Вопрос в поддержку");
}

}  // namespace SupportChatBuilder
