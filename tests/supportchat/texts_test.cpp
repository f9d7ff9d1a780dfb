// The texts of the bubbles: shortened bodies at character boundaries, report previews and
// group summaries, the waiting notice and the subject made from a message.
#include "SupportChatFixtures.h"
#include "Views/Support/SupportChatBuilder.h"
#include "Views/Support/SupportDates.h"

#include <gtest/gtest.h>

namespace {

using namespace supportchat;
namespace B = SupportChatBuilder;

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

// Lines "1", "2", … joined by `separator`, so rows can try CR LF and U+2028 as well as "\n".
QString numberedLines(int count, const QString& separator = "\n") {
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines.append(QString::number(i));
    return lines.join(separator);
}

// One family emoji of four people joined by zero-width joiners: 11 UTF-16 code units that count as
// a single character.
const QString kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
// Two regional indicators (4 code units) forming one flag character.
const QString kFlag = "\U0001F1F7\U0001F1FA";
// A thumb with a skin-tone modifier, one character of 4 code units.
const QString kThumb = "\U0001F44D\U0001F3FD";
// Notice after a shortened body; %1 is the number of lines past the fifth.
const QString kTail = "\n\nЕще %1 строк диагностики";

// The rows show the collapsed rule: a body of at most 360 characters and 8 lines stays whole;
// otherwise the first 5 lines are kept, cut to 360 characters, trimmed of blanks and followed by
// "...", plus the notice when there are more than 5 lines. Example: 7 lines of 100 give
// 100+1+100+1+100+1+57 = 360 characters and a notice of 7 − 5 = 2. CR LF counts as two breaks, so
// 5 numbers make 9 lines and a notice of 4. Long reports show their preview instead.
TEST(SupportChatTexts, DisplayBodyAndExpandability) {
    const QString x100 = QString(100, 'x');
    const QString firstThreeSixty = x100 + "\n" + x100 + "\n" + x100 + "\n" + QString(57, 'x');
    struct Row {
        const char* name;
        QString body;
        QString shown;  // what a collapsed bubble shows
    } rows[] = {
        {"short", "Привет", "Привет"},
        {"360 characters in 8 lines",
         repeated(QString(44, 'a') + "\n", 7) + QString(45, 'a'),
         repeated(QString(44, 'a') + "\n", 7) + QString(45, 'a')},
        {"361 characters on one line", QString(361, 'b'), QString(360, 'b') + "..."},
        {"8 short lines", numberedLines(8), numberedLines(8)},
        {"9 short lines", numberedLines(9), numberedLines(5) + "..." + kTail.arg(4)},
        {"7 long lines", repeated(x100 + "\n", 6) + x100, firstThreeSixty + "..." + kTail.arg(2)},
        {"5 long lines", repeated(x100 + "\n", 4) + x100, firstThreeSixty + "..."},
        {"blank at the cut is trimmed", QString(355, 'y') + QString(10, ' ') + QString(10, 'z'),
         QString(355, 'y') + "..."},
        {"only line 6 is long", "a\nb\nc\nd\ne\n" + QString(400, 'f'),
         "a\nb\nc\nd\ne..." + kTail.arg(1)},
        {"blank first lines", "\n\nhi" + QString(7, '\n'), "hi..." + kTail.arg(5)},
        {"CR LF counts as two breaks", numberedLines(5, "\r\n"), "1\n\n2\n\n3..." + kTail.arg(4)},
        {"line separators", numberedLines(9, "\u2028"), numberedLines(5) + "..." + kTail.arg(4)},
        {"short report", kReport, kReport},
        {"long report shows its preview", kReport + "\ndetails: " + QString(400, 'z'),
         "Автоматическая диагностика\nстатус: degraded\nпричина: dns"},
        {"report of 9 lines", kReport + QString(6, '\n'),
         "Автоматическая диагностика\nстатус: degraded\nпричина: dns"},
        // Characters, not code units: 360 emoji of 11 code units each are a short body.
        {"360 family emoji", repeated(kFamily, 360), repeated(kFamily, 360)},
        {"361 family emoji", repeated(kFamily, 361), repeated(kFamily, 360) + "..."},
        {"361 flags", repeated(kFlag, 361), repeated(kFlag, 360) + "..."},
        {"combining marks at the cut", QString(359, 'a') + "e\u0301\u0302" + "tail",
         QString(359, 'a') + "e\u0301\u0302..."},
        {"skin tone at the cut", QString(359, 'a') + kThumb + "bcd",
         QString(359, 'a') + kThumb + "..."},
    };
    // Expanded text is always the body unchanged, and an item can expand exactly when its
    // collapsed text differs from the body.
    for (const auto& row : rows) {
        EXPECT_EQ(B::displayBody(row.body, false), row.shown) << row.name;
        EXPECT_EQ(B::displayBody(row.body, true), row.body) << row.name;
        const bool shortened = row.shown != row.body;
        const auto item = SupportChatItem::message(msg("m", "user", row.body, at(0)));
        EXPECT_EQ(item.canExpand(), shortened) << row.name;
        EXPECT_EQ(item.displayText(false), row.shown) << row.name;
        EXPECT_EQ(item.displayText(true), row.body) << row.name;
    }
}

// True only with the exact lowercase "generated_at:" plus "status:" or "check."; "reason:" alone,
// or capitalised keys, do not count.
TEST(SupportChatTexts, DiagnosticTest) {
    struct Row {
        const char* body;
        bool expected;
    } rows[] = {
        {"generated_at: now\nstatus: ok", true},
        {"generated_at: now\ncheck.dns=ok", true},
        {"generated_at:status:", true},
        {"generated_at: now\nreason: x", false},
        {"generated_at now\nstatus: ok", false},
        {"Generated_at: now\nstatus: ok", false},
        {"generated_at: now\nStatus: ok\nCheck.dns", false},
        {"status: ok\ncheck.dns", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(B::isDiagnostic(row.body), row.expected) << row.body;
}

// Rows show each line split at its first colon, with key and value trimmed and a later key
// replacing an earlier one ("status" ends as "c"); keys are case-sensitive. A line starting
// exactly with "error=" splits at "=" instead, even with a colon after it, while leading blanks
// make such a line split at its colon. Lines with an empty key, or "key:" with nothing after it,
// are dropped, but "error=" keeps its empty value. CR LF, tabs and U+2028 act as breaks or blanks.
TEST(SupportChatTexts, DiagnosticFields) {
    using Fields = QMap<QString, QString>;
    struct Row {
        QString body;
        Fields expected;
    } rows[] = {
        {"status: ok\nreason: timeout\nerror=", {{"status", "ok"}, {"reason", "timeout"}, {"error", ""}}},
        {"Status: A\nstatus: b\nstatus:  c ", {{"Status", "A"}, {"status", "c"}}},
        {"key:\n: value\n  :  \nno pair here", {}},
        {"error= boom \nerror=x:y", {{"error", "x:y"}}},
        {"  error=at: line", {{"error=at", "line"}}},
        {"url: https://a.example:443/x", {{"url", "https://a.example:443/x"}}},
        {"a: b\r\nc:\td\u2028e: f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {"", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(B::diagnosticFields(row.body), row.expected) << row.body;
}

// Status, reason and error always come in that order with Russian labels, whatever their order in
// the body; absent fields are left out, and none at all leaves the header alone.
TEST(SupportChatTexts, DiagnosticPreview) {
    struct Row {
        QString body;
        QString expected;
    } rows[] = {
        {"generated_at: x\nstatus: ok\nreason: timeout\nerror=",
         "Автоматическая диагностика\nстатус: ok\nпричина: timeout\nошибка: "},
        {"generated_at: x\nerror=boom\nreason: r",
         "Автоматическая диагностика\nпричина: r\nошибка: boom"},
        {"nothing to read", "Автоматическая диагностика"},
    };
    for (const auto& row : rows) EXPECT_EQ(B::diagnosticPreview(row.body), row.expected) << row.body;
}

// Kathmandu's +05:45 offset keeps the expected clock times apart from the UTC ones in the texts.
TEST(SupportChatTexts, GroupBody) {
    ScopedTimeZone zone("Asia/Kathmandu");
    const QList<SupportMessage> three = {
        msg("r1", "user", "generated_at: a\nstatus: s1\nreason: r1", at(0)),
        msg("r2", "user", "generated_at: b\nstatus: s2\nerror=e2", "not a time"),
        msg("r3", "user", "generated_at: c\nstatus: s3\nreason: r3\nerror=e3", at(40)),
    };
    // The last report has a reason but no status, so the collapsed text drops the status line
    // rather than falling back to s1 from the first report.
    const QList<SupportMessage> reasonOnly = {three[0],
                                              msg("r4", "user", "generated_at: d\ncheck.x\nreason: r4", at(60))};

    // An empty group still has a collapsed header, but nothing to list when expanded.
    EXPECT_EQ(B::diagnosticGroupBody({}, false), "Автоматическая диагностика");
    EXPECT_EQ(B::diagnosticGroupBody({}, true), "");
    EXPECT_EQ(B::diagnosticGroupBody(three, false),
              "Автоматическая диагностика (3)\nпоследний статус: s3\nпоследняя причина: r3");
    EXPECT_EQ(B::diagnosticGroupBody(reasonOnly, false),
              "Автоматическая диагностика (2)\nпоследняя причина: r4");

    // Expected times come from ICU in the same zone as above; report 2's unreadable time leaves
    // "Отчет 2, " with nothing after the comma.
    const QString first = icuClockTime(*SupportDateParser::parse(at(0)), "Asia/Kathmandu");
    const QString third = icuClockTime(*SupportDateParser::parse(at(40)), "Asia/Kathmandu");
    EXPECT_EQ(B::diagnosticGroupBody(three, true),
              "Отчет 1, " + first + "\nстатус: s1\nпричина: r1\n\n"
              "Отчет 2, \nстатус: s2\nошибка: e2\n\n"
              "Отчет 3, " + third + "\nстатус: s3\nпричина: r3\nошибка: e3");
}

// Rows show a sender of "user" in any case as the user and every other sender as support. Bodies
// are Text for the user, Subtext for support and DimmedText for a support report. A group takes
// its sender and time from its last message, falls back to the user with no time when empty, and
// can expand with more than one report or with one long one.
TEST(SupportChatTexts, ItemValues) {
    ScopedTimeZone zone("America/New_York");
    const QString time = icuClockTime(*SupportDateParser::parse(at(0)), "America/New_York");
    const auto single = [](const char* sender, const QString& body, const QString& createdAt) {
        return SupportChatItem::message(msg("m", sender, body, createdAt));
    };
    using Color = SupportChatItem::BodyColor;
    struct Row {
        const char* name;
        SupportChatItem item;
        QString sender;
        bool fromUser;
        QString timeText;
        bool canExpand;
        bool diagnostic;
        Color color;
    } rows[] = {
        {"user message", single("User", "Привет", at(0)), "User", true, time, false, false, Color::Text},
        {"support message", single("admin", "Ответ", at(0)), "admin", false, time, false, false,
         Color::Subtext},
        {"other sender", single("bot", "Ответ", at(0)), "bot", false, time, false, false,
         Color::Subtext},
        {"support report", single("ADMIN", kReport, at(0)), "ADMIN", false, time, false, true,
         Color::DimmedText},
        {"user report", single("user", kReport, at(0)), "user", true, time, false, true, Color::Text},
        {"unreadable time", single("user", "Привет", "вчера"), "user", true, "", false, false,
         Color::Text},
        {"group ends with support",
         SupportChatItem::diagnosticGroup(
             "g", {msg("a", "user", kReport, "?"), msg("b", "admin", kReport, at(0))}),
         "admin", false, time, true, true, Color::DimmedText},
        {"group ends with the user",
         SupportChatItem::diagnosticGroup(
             "g", {msg("a", "admin", kReport, at(0)), msg("b", "user", kReport, "?")}),
         "user", true, "", true, true, Color::Text},
        {"group of one short report",
         SupportChatItem::diagnosticGroup("g", {msg("a", "admin", kReport, at(0))}), "admin",
         false, time, false, true, Color::DimmedText},
        {"group of one long report",
         SupportChatItem::diagnosticGroup("g", {msg("a", "admin", kReport + QString(9, '\n'), at(0))}),
         "admin", false, time, true, true, Color::DimmedText},
        {"empty group", SupportChatItem::diagnosticGroup("g", {}), "user", true, "", false, true,
         Color::Text},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.item.sender(), row.sender) << row.name;
        EXPECT_EQ(row.item.isFromUser(), row.fromUser) << row.name;
        EXPECT_EQ(row.item.timeText(), row.timeText) << row.name;
        EXPECT_EQ(row.item.canExpand(), row.canExpand) << row.name;
        EXPECT_EQ(row.item.isDiagnostic(), row.diagnostic) << row.name;
        EXPECT_EQ(row.item.bodyColor(), row.color) << row.name;
        // A group keeps the id it was given and shows diagnosticGroupBody's texts; a single
        // message's id is the key of its one message.
        if (row.item.isDiagnosticGroup()) {
            EXPECT_EQ(row.item.id(), "g") << row.name;
            for (bool expanded : {false, true}) {
                EXPECT_EQ(row.item.displayText(expanded),
                          B::diagnosticGroupBody(row.item.messages(), expanded))
                    << row.name;
            }
        } else {
            EXPECT_EQ(row.item.id(), B::messageKey(row.item.messages().first())) << row.name;
        }
    }
}

// Rows show tickets taken in list order: closed or resolved ones in any case are skipped, though "
// closed" with a blank is not, and the first remaining ticket decides. Its last message in list
// order, not in time order, needs a reply when sent by the user in any case. A ticket without
// messages needs one when it has an opening text and no admin note, so "silent" first in the list
// answers false even though a later ticket waits.
TEST(SupportChatTexts, NeedsReply) {
    const auto withLast = [](const char* id, const char* status, const char* lastSender) {
        return ticket(id, QList<SupportMessage>{msg("a", "admin", "Вопрос?", at(0), id),
                                                msg("b", lastSender, "Ответ", at(10), id)},
                      status);
    };
    SupportTicket silent = ticket("silent", std::nullopt);
    SupportTicket opened = ticket("opened", std::nullopt);
    opened.message = "Не работает";
    SupportTicket answered = opened;
    answered.adminNote = "Уже работает";
    const SupportTicket listOrder =
        ticket("order", QList<SupportMessage>{msg("late", "user", "x", at(100), "order"),
                                              msg("early", "admin", "y", at(0), "order")});
    struct Row {
        const char* name;
        QList<SupportTicket> tickets;
        bool expected;
    } rows[] = {
        {"no tickets", {}, false},
        {"closed ahead of an answered one",
         {withLast("c", "closed", "user"), withLast("o", "open", "admin")}, false},
        {"closed ahead of a waiting one",
         {withLast("c", "Closed", "admin"), withLast("o", "open", "user")}, true},
        {"sender in another case", {withLast("o", "open", "User")}, true},
        {"open ticket without messages decides",
         {silent, withLast("o", "open", "user")}, false},
        {"all finished", {withLast("c", "CLOSED", "user"), withLast("r", "Resolved", "user")}, false},
        {"a status with blanks is not finished", {withLast("c", " closed", "user")}, true},
        {"list order, not time order", {listOrder}, false},
        {"opening text only", {opened}, true},
        {"opening text with a note", {answered}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(B::needsReply(row.tickets), row.expected) << row.name;
}

// Rows show the first non-blank line, trimmed, with a fallback subject when there is none. Up to
// 46 characters stay whole; 47 become the first 43 plus "...", so the result never exceeds 46.
// Characters are what the reader sees: a family emoji, a flag or "e" with a combining accent each
// count as one.
TEST(SupportChatTexts, SubjectFromAMessage) {
    struct Row {
        QString text;
        QString expected;
    } rows[] = {
        {"", "Вопрос в поддержку"},
        {"\n  \n\t\r\n", "Вопрос в поддержку"},
        {"\n  Не работает VPN  \nвторая строка", "Не работает VPN"},
        {"\u2028Тема", "Тема"},
        {QString(46, u'я'), QString(46, u'я')},
        {QString(47, u'я'), QString(43, u'я') + "..."},
        {"  " + QString(46, 'a') + "  \nmore", QString(46, 'a')},
        {repeated(kFamily, 46), repeated(kFamily, 46)},
        {repeated(kFamily, 47), repeated(kFamily, 43) + "..."},
        {QString(42, u'я') + "e\u0301" + "xxxx", QString(42, u'я') + "e\u0301..."},
        {repeated(kFlag, 50), repeated(kFlag, 43) + "..."},
    };
    for (const auto& row : rows) EXPECT_EQ(B::buildSubject(row.text), row.expected) << row.text;
}

}  // namespace
