// The transcript: messages gathered from tickets, ordered by time, repeats removed and
// automatic reports grouped.
#include "SupportChatFixtures.h"
#include "Views/Support/SupportChatBuilder.h"

#include <gtest/gtest.h>

namespace {

using namespace supportchat;
namespace B = SupportChatBuilder;

// Collects ids in list order, so an expectation can compare order and membership as a plain string
// list rather than whole message values.
QStringList ids(const QList<SupportMessage>& messages) {
    QStringList out;
    for (const auto& m : messages) out.append(m.id);
    return out;
}


// legacyMessages turns a ticket without its own messages into "<id>-user" (the opening message at
// createdAt) and "<id>-admin" (the note at updatedAt). A side whose text is blank is dropped.
TEST(SupportChatBuilder, LegacyMessagesFromTicketsWithoutMessages) {
    SupportTicket bare = ticket("T", std::nullopt);
    bare.message = "  Не подключается  \n";
    bare.adminNote = "Перезапустите приложение";
    bare.createdAt = "2024-05-06T10:00:00Z";
    bare.updatedAt = "2024-05-06T11:00:00Z";

    // The user body keeps its outer blanks and line break. Only the blank check looks past white
    // space; the text itself is not trimmed.
    const QList<SupportMessage> both = {
        {"T-user", "T", "user", std::nullopt, "  Не подключается  \n", "2024-05-06T10:00:00Z"},
        {"T-admin", "T", "admin", std::nullopt, "Перезапустите приложение",
         "2024-05-06T11:00:00Z"},
    };
    SupportTicket emptyList = bare;
    // An empty message list counts the same as an absent one, so both legacy messages are still
    // built.
    emptyList.messages = QList<SupportMessage>{};
    SupportTicket blankNote = bare;
    blankNote.adminNote = " \n ";
    SupportTicket blankMessage = bare;
    blankMessage.message = "\t\n";
    SupportTicket nothing = blankMessage;
    // With a blank message and no note at all, the result is empty rather than a message with
    // empty text.
    nothing.adminNote.reset();
    const SupportMessage own = msg("m1", "admin", "ответ", at(0), "T");
    SupportTicket withMessages = bare;
    // Once the ticket carries messages, those are returned as they are and the opening message and
    // note are ignored.
    withMessages.messages = QList<SupportMessage>{own};

    struct Row {
        const char* name;
        SupportTicket ticket;
        QList<SupportMessage> expected;
    } rows[] = {
        {"absent list", bare, both},
        {"empty list", emptyList, both},
        {"blank note", blankNote, {both[0]}},
        {"blank message", blankMessage, {both[1]}},
        {"blank message, no note", nothing, {}},
        {"own messages win", withMessages, {own}},
    };
    // Each row's name goes into the failure output, so a failing row can be told apart from the
    // others.
    for (const auto& row : rows) {
        EXPECT_EQ(B::legacyMessages(row.ticket), row.expected) << row.name;
    }
}

// chatMessages merges all tickets and sorts by the instant each createdAt denotes, so Z, +03:00
// and fractional forms of one instant compare equal. Unreadable times ("soon", "") come first, and
// equal keys keep merged list order: all of t1 before t2.
TEST(SupportChatBuilder, OrderIsByTimeWithUnreadableFirstAndTiesInListOrder) {
    // The local time is read in this zone, which puts "local" just before "frac". Read as UTC,
    // 15:45:02 would sort after every tie instead.
    ScopedTimeZone zone("Asia/Kathmandu");
    // 10:00:05Z written three ways, a local fixed time (15:45:02 at +05:45 = 10:00:02Z),
    // and unreadable times.
    const QList<SupportMessage> first = {
        msg("late", "user", "late", at(30)),
        msg("bad1", "user", "bad one", "soon"),
        msg("tieA", "user", "tie a", "2024-05-06T10:00:05Z"),
        msg("local", "admin", "local", "2024-05-06 15:45:02"),
    };
    const QList<SupportMessage> second = {
        msg("tieB", "admin", "tie b", "2024-05-06T13:00:05+03:00", "t2"),
        msg("bad2", "admin", "bad two", "", "t2"),
        msg("frac", "user", "fraction", "2024-05-06T10:00:04.999Z", "t2"),
        msg("tieC", "user", "tie c", "2024-05-06T10:00:05.000Z", "t2"),
    };
    // Trace: tieA (t1), tieB and tieC (t2) are all 10:00:05Z, so they stay A, B, C. frac at
    // 10:00:04.999Z sorts just before them.
    const auto ordered = B::chatMessages({ticket("t1", first), ticket("t2", second)});
    EXPECT_EQ(ids(ordered), QStringList({"bad1", "bad2", "local", "frac", "tieA", "tieB", "tieC",
                                         "late"}));
}

// There are 64 messages in 8 tickets. Every readable one carries the same time, so the expected
// order is only the generation order split into unreadable then readable, which only a stable sort
// keeps.
TEST(SupportChatBuilder, ManyTiesKeepTheirListOrder) {
    // Enough equal keys that an unstable sort would reorder them.
    QList<SupportTicket> tickets;
    QStringList unreadable, tied;
    for (int t = 0; t < 8; ++t) {
        QList<SupportMessage> messages;
        for (int i = 0; i < 8; ++i) {
            const QString id = QString("%1-%2").arg(t).arg(i);
            // The unreadable slots spread over every ticket: ticket 0 at i = 0, 3, 6, ticket 1 at
            // 2 and 5, ticket 2 at 1, 4 and 7.
            const bool bad = (t + i) % 3 == 0;
            // Each body contains its id, so no two bodies normalise alike. Near-duplicate removal
            // therefore cannot drop any of these despite the shared time.
            messages.append(msg(id, i % 2 ? "user" : "admin", "Текст " + id,
                                bad ? "никогда" : "2024-05-06T10:00:00Z", QString::number(t)));
            (bad ? unreadable : tied).append(id);
        }
        tickets.append(ticket(QString::number(t), messages));
    }
    EXPECT_EQ(ids(B::chatMessages(tickets)), unreadable + tied);
}

// The legacy note is timed by updatedAt (at(120)), not createdAt. So "A-admin" sorts after b1 at
// at(60), while "A-user" at at(0) stays first.
TEST(SupportChatBuilder, SupportNoteFollowsTheOpeningMessageByItsUpdateTime) {
    SupportTicket older = ticket("A", std::nullopt);
    older.message = "Вопрос";
    older.adminNote = "Ответ";
    older.createdAt = at(0);
    older.updatedAt = at(120);
    SupportTicket newer = ticket("B", QList<SupportMessage>{msg("b1", "user", "Еще", at(60), "B")});
    EXPECT_EQ(ids(B::chatMessages({older, newer})), QStringList({"A-user", "b1", "A-admin"}));
}

// The key joins id, ticket id, sender, createdAt and the trimmed body with colons. Sender and time
// stay verbatim, and "t1" is the ticket id msg gives by default.
TEST(SupportChatBuilder, MessageKeyAndUnique) {
    const SupportMessage m = msg("m1", "user", "  Привет\n", "2024-05-06T10:00:00Z");
    EXPECT_EQ(B::messageKey(m), "m1:t1:user:2024-05-06T10:00:00Z:Привет");

    SupportMessage spaced = m;
    spaced.body = "Привет";
    SupportMessage otherTime = m;
    otherTime.createdAt = "2024-05-06T10:00:00.000Z";  // same instant, other text: not the same key
    SupportMessage otherSender = m;
    otherSender.sender = "User";
    // unique keeps the first of each key in list order. spaced trims to m's key and the second m
    // repeats it, so both go. The other time text and the capitalised sender make distinct keys.
    EXPECT_EQ(B::unique({m, spaced, otherTime, otherSender, m}),
              QList<SupportMessage>({m, otherTime, otherSender}));
}

// The same ticket passed twice merges six copies; equal keys collapse, so each message appears
// once.
TEST(SupportChatBuilder, TheSameTicketListedTwiceShowsEachMessageOnce) {
    const SupportTicket t = ticket(
        "t1", QList<SupportMessage>{msg("a", "user", "Раз", at(0)), msg("b", "admin", "Два", at(1)),
                                    msg("c", "user", "Три", at(100))});
    EXPECT_EQ(ids(B::chatMessages({t, t})), QStringList({"a", "b", "c"}));
}

// removeNearDuplicates drops a message whose sender matches exactly and whose normalised body
// equals the message right before it, when both times are readable and at most 10 s apart in
// either direction. Two unreadable times also count as close.
TEST(SupportChatBuilder, NearDuplicates) {
    struct In {
        const char* id;
        const char* sender;
        const char* body;
        QString createdAt;
    };
    // Burst trace: b is 8 s after a and c is 8 s after b, so both go even though c is 16 s after
    // a. Comparison is with the neighbour, not the kept message.
    struct Row {
        const char* name;
        QList<In> messages;
        QStringList kept;
    } rows[] = {
        {"case, runs of spaces and a final line break, 10 s apart",
         {{"a", "user", "Не  работает VPN", at(0)}, {"b", "user", "не работает vpn\n", at(10)}},
         {"a"}},
        {"10.5 s apart", {{"a", "user", "Привет", at(0)}, {"b", "user", "привет", at(10.5)}},
         {"a", "b"}},
        {"10.001 s apart", {{"a", "user", "x", at(0)}, {"b", "user", "x", at(10.001)}}, {"a", "b"}},
        {"senders differ in case", {{"a", "user", "x", at(0)}, {"b", "User", "x", at(1)}},
         {"a", "b"}},
        {"user then admin", {{"a", "user", "x", at(0)}, {"b", "admin", "x", at(1)}}, {"a", "b"}},
        {"burst at 0, 8 and 16 s",
         {{"a", "user", "x", at(0)}, {"b", "user", "x", at(8)}, {"c", "user", "x", at(16)}},
         {"a"}},
        {"another message between two repeats",
         {{"a", "user", "x", at(0)}, {"b", "user", "y", at(1)}, {"c", "user", "x", at(2)}},
         {"a", "b", "c"}},
        {"different words", {{"a", "user", "ab c", at(0)}, {"b", "user", "a bc", at(1)}},
         {"a", "b"}},
        {"both times unreadable", {{"a", "user", "x", "?"}, {"b", "user", " X ", ""}}, {"a"}},
        {"one time unreadable", {{"a", "user", "x", "?"}, {"b", "user", "x", at(0)}}, {"a", "b"}},
        {"earlier time later in the list",
         {{"a", "user", "x", at(20)}, {"b", "user", "x", at(12)}}, {"a"}},
    };
    // Messages here carry the default ticket id, so only sender, body and time decide what is
    // kept.
    for (const auto& row : rows) {
        QList<SupportMessage> list;
        for (const auto& m : row.messages) list.append(msg(m.id, m.sender, m.body, m.createdAt));
        EXPECT_EQ(ids(B::removeNearDuplicates(list)), row.kept) << row.name;
    }
}

// After sorting, a and c sit together at the front and normalise to "помогите", so c goes. d is 5
// s after b with the same normalised body, so it goes as well.
TEST(SupportChatBuilder, RepeatsAcrossTicketsAndUnreadableTimesInTheWholeTranscript) {
    // Sorting brings the two unreadable copies together at the front, so the second goes.
    const auto t1 = ticket("t1", QList<SupportMessage>{msg("a", "user", "Помогите", "?", "t1"),
                                                       msg("b", "user", "Новое", at(50), "t1")});
    const auto t2 = ticket("t2", QList<SupportMessage>{msg("c", "user", "помогите ", "", "t2"),
                                                       msg("d", "user", "новое", at(55), "t2")});
    EXPECT_EQ(ids(B::chatMessages({t1, t2})), QStringList({"a", "b"}));
}

// normalize lowercases, turns every run of white space into one space and trims. No-break space,
// line and paragraph separators, NEL and CRLF all count as white space.
TEST(SupportChatBuilder, Normalize) {
    struct Row {
        QString text;
        QString expected;
    } rows[] = {
        {"  Hello\t\nWORLD  ", "hello world"},
        {"", ""},
        {" \n\t ", ""},
        {"ПРИВЕТ   Мир", "привет мир"},
        {"a\u00A0b\u2028c\u2029d\u0085e\r\nf", "a b c d e f"},
        {"ÄÖÜ SS", "äöü ss"},
        {"one\u200Btwo", "one\u200Btwo"},  // a zero-width space is no white space
    };
    for (const auto& row : rows) EXPECT_EQ(B::normalize(row.text), row.expected) << row.text;
}

// items wraps each message as a single item, except that two or more consecutive reports, whatever
// their senders, become one group. A lone report between messages stays a plain message.
TEST(SupportChatBuilder, AutomaticReportsAreGroupedWhenConsecutive) {
    // All reports share one body, kReport, and differ only in id, sender and time.
    const auto report = [](const char* id, const char* sender, double t) {
        return msg(id, sender, kReport, at(t));
    };
    struct Row {
        const char* name;
        QList<SupportMessage> messages;
        // "m:<id>" for a message, "g:<ids>" for a group.
        QStringList expected;
    } rows[] = {
        {"one report between messages",
         {msg("a", "user", "Раз", at(0)), report("r1", "user", 20), msg("b", "admin", "Два", at(40))},
         {"m:a", "m:r1", "m:b"}},
        {"two reports, any senders, then a message",
         {report("r1", "user", 0), report("r2", "admin", 20), msg("b", "admin", "Два", at(40))},
         {"g:r1,r2", "m:b"}},
        {"reports at the end",
         {msg("a", "user", "Раз", at(0)), report("r1", "user", 20), report("r2", "user", 40),
          report("r3", "user", 60)},
         {"m:a", "g:r1,r2,r3"}},
        {"two runs",
         {report("r1", "user", 0), report("r2", "user", 20), msg("a", "user", "Раз", at(30)),
          report("r3", "user", 40), msg("b", "user", "Два", at(50)), report("r4", "user", 60),
          report("r5", "user", 80)},
         {"g:r1,r2", "m:a", "m:r3", "m:b", "g:r4,r5"}},
        {"generated_at without check. or status: is no report",
         {msg("a", "user", "generated_at: now\nreason: x", at(0)),
          msg("b", "user", "generated_at: now\nreason: y", at(20))},
         {"m:a", "m:b"}},
    };
    for (const auto& row : rows) {
        QStringList got;
        for (const auto& item : B::items({ticket("t1", row.messages)})) {
            QStringList members;
            for (const auto& m : item.messages()) members.append(m.id);
            // Each item becomes its kind prefix plus comma-joined member ids, so grouping and
            // membership are checked in one list comparison.
            got.append((item.isDiagnosticGroup() ? "g:" : "m:") + members.join(','));
        }
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

// The group id is "diagnostics:", then the first message's ticket id, the first and last
// createdAt, and the member count. An empty run gives "diagnostics-empty".
TEST(SupportChatBuilder, GroupIdentity) {
    const QList<SupportMessage> run = {msg("r1", "user", kReport, at(0), "tA"),
                                       msg("r2", "user", kReport, at(20), "tB")};
    const QString id = "diagnostics:tA:" + at(0) + ":" + at(20) + ":2";
    EXPECT_EQ(B::diagnosticGroupID(run), id);
    EXPECT_TRUE(id.endsWith(":2"));
    EXPECT_EQ(B::diagnosticGroupID({}), "diagnostics-empty");

    // The ticket is "t" but the id uses "tA", taken from the first member message rather than from
    // the containing ticket.
    const auto items = B::items({ticket("t", run)});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].id(), id);
    EXPECT_EQ(items[0].kind(), SupportChatItem::Kind::DiagnosticGroup);
    EXPECT_EQ(items[0].messages(), run);
}

// A legacy note passes through items like any message: its item id is its message key, and it is
// shown with its body unchanged.
TEST(SupportChatBuilder, AdminNoteTakesPartAsAnOrdinaryMessage) {
    SupportTicket t = ticket("T", std::nullopt);
    t.message = "Оплата не прошла";
    t.adminNote = "Проверили, деньги вернутся";
    t.createdAt = at(0);
    t.updatedAt = at(3600);
    const auto items = B::items({t});
    ASSERT_EQ(items.size(), 2);
    // A single message's item id is its message key: id, ticket id, sender, createdAt and trimmed
    // body.
    EXPECT_EQ(items[0].id(), "T-user:T:user:" + at(0) + ":Оплата не прошла");
    EXPECT_EQ(items[1].id(), "T-admin:T:admin:" + at(3600) + ":Проверили, деньги вернутся");
    EXPECT_EQ(items[1].sender(), "admin");
    EXPECT_FALSE(items[1].isFromUser());
    EXPECT_EQ(items[1].displayText(false), "Проверили, деньги вернутся");
}

// Every entry point returns an empty list for empty input, and so does a ticket with neither
// messages nor text.
TEST(SupportChatBuilder, EmptyInputs) {
    EXPECT_TRUE(B::items({}).isEmpty());
    EXPECT_TRUE(B::chatMessages({ticket("t", std::nullopt)}).isEmpty());
    EXPECT_TRUE(B::unique({}).isEmpty());
    EXPECT_TRUE(B::removeNearDuplicates({}).isEmpty());
}

}  // namespace
