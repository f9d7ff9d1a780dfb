// The support actions on the state object: messages over the socket or HTTPS with their local
// tickets, the composer's draft after a failed send, the helper's diagnostics sent to support;
// and the redaction and cut of the attachment.
#include "AccountActionsHarness.h"

#include "FakeHelperDaemon.h"
#include "FakeInstaller.h"

#include "Stores/KIVSupportText.h"
#include "Support/TextHelpers.h"
#include "Views/Support/SupportPresenter.h"

#include <QRegularExpression>
#include <QSignalSpy>

namespace {

const QByteArray kTickets = "/v1/support-tickets";
const QString sent = QStringLiteral("Сообщение отправлено в поддержку.");

// Appends `piece` to an empty string `times` times, so a count of zero or less gives an empty
// string; repeated("ab-", 1000) gives 3000 code units.
QString repeated(const QString& piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// ---------------------------------------------------------------- texts

TEST(SupportText, RedactionFailsClosed) {
    // A lone high surrogate makes the string invalid UTF-16, and the row that uses it expects the
    // whole report to become "redaction failed" rather than a partly redacted text.
    const QString loneSurrogate(QChar(0xD800));
    // Ten copies of four characters give exactly 40. That is the boundary the rows test: 40 plus
    // padding is redacted, while the first 39 of it pass through unchanged.
    const QString base64Run = repeated("QUJD", 10);  // 40 characters
    struct Row {
        const char* name;
        QString report;
        QStringList patterns;
        QString attachment;
    };
    // The standard list is passed to each row explicitly. One row puts an uncompilable "(" before
    // its first pattern, so a single bad pattern must block the whole attachment.
    const QStringList standard = KIVSupportText::redactionPatterns();
    const Row rows[] = {
        {"key words in any case, with a colon or an equals sign, up to the end of the value",
         "PrivateKey = QUJD\nPASSWORD:hunter2 tail\nx token=abc", standard, "[redacted]\n[redacted] tail\nx [redacted]"},
        {"a bearer token", "header bearer abc.DEF-_~+/= next", standard, "header [redacted] next"},
        {"an authorization header keeps no part of its token", "Authorization: Bearer abc.DEF next", standard,
         "[redacted] next"},
        {"a Base64 run of 40 or more, with its padding", "key " + base64Run + "== end", standard, "key [redacted] end"},
        {"a run of 39 stays", "key " + base64Run.left(39) + " end", standard, "key " + base64Run.left(39) + " end"},
        {"white space of any kind around the separator", "token\u00a0=\u2003secret rest", standard,
         "[redacted] rest"},
        {"nothing to redact", "iface=utun9\nrx=1\n", standard, "iface=utun9\nrx=1\n"},
        {"a pattern that cannot be compiled: nothing of the report goes out", "token=secret", {"(", standard[0]},
         "redaction failed"},
        {"a report the matcher cannot read: nothing of it goes out", "token=secret " + loneSurrogate, standard,
         "redaction failed"},
    };
    // Each row runs through `attachment` with its own pattern list, and SCOPED_TRACE names the row
    // in any failure message.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KIVSupportText::attachment(row.report, row.patterns), row.attachment);
    }
}

// The limit counts whole characters, not UTF-16 code units. 2799 letters plus a four-unit thumb
// count as 2800 and stay whole, and 2800 two-unit grins (5600 units) are not cut. The suffix is
// added only when something was dropped. In the attachment check after the loop, "[redacted] "
// takes 11 characters, so 2789 dashes fill the 2800.
TEST(SupportText, CutsKeepWholeCharacters) {
    const QString suffix = QStringLiteral("\n...[truncated]");
    // A thumb with a skin-tone modifier: one user-visible character built from two surrogate
    // pairs.
    const QString thumb = QStringLiteral("👍🏽");        // one character, four code units
    const QString accented = QStringLiteral("e\u0301");  // one character, two code units
    const QString grin = QStringLiteral("😀");           // one character, two code units
    struct Row {
        const char* name;
        QString text;
        qsizetype length;
        QString expected;
    };
    const Row rows[] = {
        {"2800 stays", QString(2800, u'a'), 2800, QString(2800, u'a')},
        {"3000 becomes 2800 and the suffix", QString(3000, u'a'), 2800, QString(2800, u'a') + suffix},
        {"a character of four code units at the cut stays whole", QString(2799, u'a') + thumb + "b", 2800,
         QString(2799, u'a') + thumb + suffix},
        {"a combining mark stays with its letter", QString(2799, u'a') + accented + "b", 2800,
         QString(2799, u'a') + accented + suffix},
        {"2800 characters of more code units are not cut", repeated(grin, 2800), 2800, repeated(grin, 2800)},
        {"the report's 900", QString(1000, u'a'), 900, QString(900, u'a') + suffix},
        {"the report's 900 at a character of four code units", QString(899, u'a') + thumb + thumb, 900,
         QString(899, u'a') + thumb + suffix},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString cut = KIVSupportText::truncated(row.text, row.length);
        EXPECT_EQ(cut, row.expected);
        // Besides the expected text, every cut must leave valid UTF-16, so no surrogate pair is
        // ever split at the cut.
        EXPECT_TRUE(cut.isValidUtf16());
    }
    // The attachment is cut after the redaction.
    EXPECT_EQ(KIVSupportText::attachment("token=x " + QString(3000, u'-')),
              "[redacted] " + QString(2789, u'-') + suffix);

    // Subjects: line feeds as blanks, 42 whole characters.
    EXPECT_EQ(KIVSupportText::subjectFromBody("Привет"), "Привет");
    // 30 a's, a line feed and 19 b's make 50 characters. The line feed becomes a blank, so the 42
    // kept are 30 a's, one blank and 11 b's.
    EXPECT_EQ(KIVSupportText::subjectFromBody(QString(30, u'a') + "\n" + QString(19, u'b')),
              QString(30, u'a') + " " + QString(11, u'b'));
    // The 42nd character is the four-unit thumb, which is kept whole, and the trailing x is
    // dropped.
    EXPECT_EQ(KIVSupportText::subjectFromBody(QString(41, u'a') + thumb + "x"), QString(41, u'a') + thumb);
}

// ---------------------------------------------------------------- actions

class SupportActionsTest : public AccountActionsHarness {
protected:
    // Ids come in the order supportTickets() holds them. The tests compare whole lists, so a new
    // ticket must come first and the seeded one last.
    QStringList ticketIds() const {
        QStringList ids;
        for (const auto& t : state->supportTickets()) ids << t.id;
        return ids;
    }
    // A ticket made locally at send time carries the "local-" prefix until the service's ticket
    // replaces it or a failed send removes it.
    bool hasLocalTicket() const {
        return std::any_of(state->supportTickets().cbegin(), state->supportTickets().cend(),
                           [](const SupportTicket& t) { return t.id.startsWith("local-"); });
    }
    // The last chat frame the service received over the socket.
    Json lastFrame() const {
        // Returns a null Json when no frame has arrived yet; otherwise it parses the text of the
        // most recent frame.
        const auto frames = emulator.receivedFrames();
        return frames.isEmpty() ? Json() : Json::parse(frames.back().toStdString());
    }
};

TEST_F(SupportActionsTest, AMessageGoesOverTheOpenSocketAndItsTicketReplacesTheLocalOne) {
    startSignedIn();
    ASSERT_TRUE(socketReady());
    ASSERT_EQ(ticketIds(), QStringList({"tkt_0001"}));

    // Nothing to send: no change at all.
    const QStringList texts = statusTexts;
    // A body of only blanks returns false before anything happens: no status text, no ticket, no
    // frame.
    EXPECT_EQ(runTask(state->sendSupportMessage(" \n\t ", std::nullopt)).value, false);
    EXPECT_EQ(statusTexts, texts);
    EXPECT_EQ(ticketIds(), QStringList({"tkt_0001"}));

    // The spy is attached before the send so that it catches the local ticket, which is inserted
    // at once, before any network reply.
    QSignalSpy changed(state.get(), &KIVAppState::supportTicketsChanged);
    // This baseline lets the later waits count only the frames this test's sends produce.
    const qsizetype frames = emulator.receivedFrames().size();
    const auto out = runTask(state->sendSupportMessage("  Не подключается VPN \n", std::nullopt));
    EXPECT_EQ(out.value, true);
    EXPECT_EQ(state->statusMessage(), sent);
    // No POST to the HTTPS route proves the message took the open socket.
    EXPECT_EQ(count("POST", kTickets), 0);

    // The local ticket went first at once.
    ASSERT_GE(changed.count(), 1);
    ASSERT_FALSE(state->supportTickets().isEmpty());
    const SupportTicket local = state->supportTickets().front();
    // The local id is "local-" followed by an upper-case UUID in its 8-4-4-4-12 groups.
    EXPECT_TRUE(QRegularExpression("^local-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(local.id)
                    .hasMatch())
        << local.id.toStdString();
    // With no subject given, the subject is derived from the trimmed body, so here subject and
    // message are the same text.
    EXPECT_EQ(local.subject, "Не подключается VPN");
    EXPECT_EQ(local.message, "Не подключается VPN");
    EXPECT_EQ(local.status, "open");
    EXPECT_EQ(local.source, "macos-native");
    // Times come from the harness clock, and the ticket's update time and its one message reuse
    // the creation time.
    EXPECT_EQ(local.createdAt, "2026-06-01T12:00:00Z");
    EXPECT_EQ(local.updatedAt, local.createdAt);
    ASSERT_TRUE(local.messages && local.messages->size() == 1);
    const SupportMessage& m = local.messages->front();
    // The single message's id is the ticket id plus "-message", tying it to its local ticket.
    EXPECT_EQ(m.id, local.id + "-message");
    EXPECT_EQ(m.ticketId, local.id);
    EXPECT_EQ(m.sender, "user");
    EXPECT_EQ(m.authorId, seedUser().id);
    EXPECT_EQ(m.body, "Не подключается VPN");
    EXPECT_EQ(m.createdAt, local.createdAt);

    // The frame as the socket carries it; the service's ticket event replaces the local one.
    ASSERT_TRUE(waitUntil([&] { return emulator.receivedFrames().size() == frames + 1; }));
    EXPECT_EQ(lastFrame(),
              Json({{"type", "support.message"}, {"body", "Не подключается VPN"}, {"subject", "Не подключается VPN"}}));
    // Both conditions must hold together: the local ticket is gone and there are exactly two
    // tickets. This shows the service's ticket took the local one's place rather than being added
    // beside it.
    ASSERT_TRUE(waitUntil([&] { return !hasLocalTicket() && state->supportTickets().size() == 2; }));
    EXPECT_EQ(state->supportTickets().front().message, "Не подключается VPN");
    EXPECT_EQ(state->supportTickets().back().id, "tkt_0001");

    // A subject given is trimmed and kept.
    ASSERT_EQ(runTask(state->sendSupportMessage("Второе", QStringLiteral("  Оплата \n"))).value, true);
    ASSERT_TRUE(waitUntil([&] { return emulator.receivedFrames().size() == frames + 2; }));
    EXPECT_EQ(lastFrame()["subject"], "Оплата");
}

TEST_F(SupportActionsTest, WithoutTheSocketTheMessageGoesOverHttpsAndAFailureRemovesTheLocalTicket) {
    enum class Socket { closed, refused };
    struct Row {
        const char* name;
        Socket socket;
        bool serviceRefuses;
    } rows[] = {
        {"the socket was closed", Socket::closed, false},
        {"the socket is refused", Socket::refused, false},
        {"the service refuses the message", Socket::refused, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row rebuilds the state, the emulator and the collected status texts, so no socket,
        // fault or ticket carries over from one row to the next.
        state.reset();
        emulator.reset();
        statusTexts.clear();
        // For "refused" the upgrade is refused from the start. For "closed" the socket first
        // opens, then upgrades are refused before the close, so it cannot reconnect.
        emulator.setRefuseUpgrades(row.socket == Socket::refused);
        startSignedIn();
        if (row.socket == Socket::closed) {
            ASSERT_TRUE(socketOpen());
            emulator.setRefuseUpgrades(true);
            emulator.closeSockets(4000, "bye");
        }
        // Waiting until the app sees no socket and the emulator holds none guarantees the send
        // below must take HTTPS.
        ASSERT_TRUE(waitUntil([&] { return !state->supportSocketConnected() && emulator.socketCount() == 0; }));
        ASSERT_EQ(ticketIds(), QStringList({"tkt_0001"}));

        // The POST's reply is held. With 500 the service refuses the message once released; with
        // no status it gets the route's own answer.
        kivemu::Fault held = row.serviceRefuses ? fault(kTickets, 500, true) : fault(kTickets, std::nullopt, true);
        held.method = "POST";
        emulator.addFault(held);
        // This count lets the test check that a refused message adds no diagnostics report.
        const auto reportsBefore = reports().size();
        auto send = state->sendSupportMessage("Помогите", std::nullopt);
        // While the reply is held, the local ticket already sits first beside the seeded one.
        ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
        ASSERT_EQ(state->supportTickets().size(), 2);
        const QString localId = state->supportTickets().front().id;
        EXPECT_TRUE(localId.startsWith("local-"));

        emulator.releaseHeld();
        const auto out = runTask(std::move(send));
        // The send's result follows the service: true when accepted, false when refused.
        EXPECT_EQ(out.value, !row.serviceRefuses);
        EXPECT_EQ(count("POST", kTickets), 1);
        EXPECT_FALSE(hasLocalTicket());
        if (row.serviceRefuses) {
            EXPECT_EQ(ticketIds(), QStringList({"tkt_0001"}));
            // The status text combines the HTTP status with the message the emulator's fault
            // carries.
            EXPECT_EQ(state->statusMessage(), QStringLiteral("HTTP 500: boom"));
            EXPECT_EQ(reports().size(), reportsBefore) << "no report for a failed message";
        } else {
            // Replaced in place by the service's ticket.
            ASSERT_EQ(state->supportTickets().size(), 2);
            EXPECT_TRUE(state->supportTickets().front().id.startsWith("tkt_"));
            EXPECT_NE(state->supportTickets().front().id, "tkt_0001");
            EXPECT_EQ(state->supportTickets().front().message, "Помогите");
            EXPECT_EQ(state->statusMessage(), sent);
        }
    }
}

TEST_F(SupportActionsTest, AMessageThatCannotBeSentGoesBackIntoAnEmptyComposer) {
    // Refusing socket upgrades sends every message over HTTPS, where its reply can be held.
    emulator.setRefuseUpgrades(true);
    startSignedIn();
    SupportPresenter composer;
    composer.setAppState(state.get());
    struct Row {
        const char* name;
        bool serviceRefuses;
        std::optional<QString> typedMeanwhile;
        QString draftAfter;
    } rows[] = {
        {"sent: the composer stays empty", false, std::nullopt, ""},
        {"not sent: the text comes back as it was typed", true, std::nullopt, "  Где мой платеж? "},
        {"not sent, but something new was typed: that stays", true, QStringLiteral("новый текст"), "новый текст"},
        {"not sent, only blanks typed: the text comes back", true, QStringLiteral("  \n"), "  Где мой платеж? "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kivemu::Fault held = row.serviceRefuses ? fault(kTickets, 502, true) : fault(kTickets, std::nullopt, true);
        held.method = "POST";
        emulator.addFault(held);
        composer.setDraft("  Где мой платеж? ");
        // Sending empties the draft at once, before the service has answered.
        composer.send();
        EXPECT_EQ(composer.draft(), "");
        ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
        ASSERT_TRUE(hasLocalTicket());
        // A new text is typed while the send is still held, before its outcome is known.
        if (row.typedMeanwhile) composer.setDraft(*row.typedMeanwhile);
        emulator.releaseHeld();
        // The local ticket goes when the send has ended, one way or the other.
        ASSERT_TRUE(waitUntil([&] { return !hasLocalTicket(); }));
        // The draft is restored only after the send ends, so the test waits until all work has
        // settled.
        ASSERT_TRUE(waitForQuiet());
        EXPECT_EQ(state->statusMessage(), row.serviceRefuses ? QStringLiteral("HTTP 502: boom") : sent);
        // After a refusal the original text comes back untrimmed, but only if the draft is empty
        // or blank; newer typed text wins.
        EXPECT_EQ(composer.draft(), row.draftAfter);
        // The draft is cleared so the next row starts from an empty composer.
        composer.setDraft(QString());
    }
}

// The composer holds what one user typed and the topic picked: when the account ends, both go,
// and a message of that account ending later neither comes back into the next one's composer
// nor clears what the next one picked.
enum class AccountEnd { signOut, expiry, anotherAccount };

struct AccountEndRow {
    const char* name;
    AccountEnd end;
};

// Gives googletest the row's name when it prints a parameter.
void PrintTo(const AccountEndRow& row, std::ostream* os) { *os << row.name; }

class ComposerAccountTest : public SupportActionsTest, public ::testing::WithParamInterface<AccountEndRow> {};

TEST_P(ComposerAccountTest, TheDraftGoesWithItsAccount) {
    emulator.setRefuseUpgrades(true);  // messages go over HTTPS
    startSignedIn();
    SupportPresenter composer;
    composer.setAppState(state.get());
    // What the composer holds of the first user's.
    const struct {
        const char* name;
        // A pointer to a const member function, so the draft and the subject can be checked in one
        // loop.
        QString (SupportPresenter::*read)() const;
    } held[] = {
        {"draft", &SupportPresenter::draft},
        {"subject", &SupportPresenter::subject},
    };
    // A message with its topic on its way, which the service will refuse (the topic stays
    // picked until the send ends), and a new text typed meanwhile.
    kivemu::Fault refused = fault(kTickets, 502, true);
    refused.method = "POST";
    emulator.addFault(refused);
    // Picking the first topic fills the subject, which the check at the end of this block requires
    // to be non-empty.
    composer.toggleTopic(composer.topics().front());
    composer.setDraft("Где мой платеж?");
    composer.send();
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    // Typed while the refused send is held, so there is both a draft and a subject to lose when
    // the account ends.
    composer.setDraft("Черновик первого пользователя");
    for (const auto& part : held) ASSERT_FALSE((composer.*part.read)().isEmpty()) << part.name;

    switch (GetParam().end) {
        case AccountEnd::signOut:
            state->signOut();
            break;
        case AccountEnd::expiry:
            // The access token is revoked first; the refresh then has to end with the
            // session-expired error.
            ASSERT_TRUE(emulator.revokeToken(state->session()->accessToken));
            ASSERT_TRUE(runTask(state->refreshAll()).ok());
            ASSERT_EQ(state->authError(), QStringLiteral("Сессия истекла. Войдите снова."));
            break;
        case AccountEnd::anotherAccount:
            // A stored session of another user is found by the next start, which signs that user
            // in.
            storeSession(86400, KIVUser{QStringLiteral("usr_other"), QStringLiteral("other@kiv.example"),
                                        QStringLiteral("active")});
            ASSERT_TRUE(runTask(state->start()).ok());
            ASSERT_EQ(state->session()->user.id, "usr_other");
            break;
    }
    for (const auto& part : held) EXPECT_EQ((composer.*part.read)(), QString()) << part.name;

    // The next user picks a topic of their own before the first user's send ends, and types
    // nothing: neither the refused text comes back nor does the topic go.
    composer.toggleTopic(composer.topics().back());
    const QString picked = composer.subject();
    ASSERT_FALSE(picked.isEmpty());
    emulator.releaseHeld();
    ASSERT_TRUE(waitForQuiet());
    EXPECT_EQ(composer.draft(), QString());
    // The first user's refused send ends now, yet it neither restores its text nor clears the
    // subject the next user picked.
    EXPECT_EQ(composer.subject(), picked);
}

// The row names become the test-name suffixes.
INSTANTIATE_TEST_SUITE_P(Ends, ComposerAccountTest,
                         ::testing::Values(AccountEndRow{"SignOut", AccountEnd::signOut},
                                           AccountEndRow{"SessionExpiry", AccountEnd::expiry},
                                           AccountEndRow{"AnotherAccount", AccountEnd::anotherAccount}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SupportActionsTest, TheHelpersDiagnosticsGoToSupportRedactedAndCut) {
    startSignedIn();
    ASSERT_TRUE(socketReady());
    const QString suffix = QStringLiteral("\n...[truncated]");
    const QString secret = QStringLiteral("c2XqmyI9HObcqN3tYFDfrtomfH");
    // 3000 code units of filler push the redacted report past both limits checked below: 2800 for
    // the message and 900 for the report's sample.
    const QString filler = repeated("ab-", 1000);
    // The private_key line matches the redaction patterns and is replaced as a whole by
    // "[redacted]", as in redactedReport.
    const std::string report = ("operation_in_progress=false\niface=utun9\nprivate_key=" + secret + "\n" + filler + "\n")
                                   .toStdString();
    const QString redactedReport = "operation_in_progress=false\niface=utun9\n[redacted]\n" + filler + "\n";
    const QString city = state->locations().isEmpty() ? QString() : state->locations().front().city;
    // The message head names the server, so the stored choice and its city are asserted before the
    // rows rely on them.
    ASSERT_EQ(state->storedSelectedLocationId(), "de");
    ASSERT_EQ(city, "Frankfurt");

    struct Row {
        const char* name;
        bool daemonRuns;
        const char* reportStatus;
        QString statusLines;  // "VPN: …\nEndpoint: …\nRX/TX: …"
    } rows[] = {
        {"the helper answers", true, "ok", "VPN: connected\nEndpoint: 203.0.113.9:443\nRX/TX: 1200/3400"},
        {"the helper cannot be reached", false, "info", "VPN: disconnected\nEndpoint: unknown\nRX/TX: 0/0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<FakeHelperDaemon> daemon;
        if (row.daemonRuns) {
            // Only the first row starts a daemon. It answers "diagnostics" with the report and
            // every other command with a connected status line; without it, the helper cannot be
            // reached.
            daemon = std::make_unique<FakeHelperDaemon>(env.locations.helperSocket.toStdString(),
                                                        [&](const std::string& line) {
                                                            if (line == "diagnostics") return FakeReply{report};
                                                            return FakeReply{
                                                                "state=connected socket_exists=true route_ok=true "
                                                                "endpoint=203.0.113.9:443 rx=1200 tx=3400\n"};
                                                        });
        }
        // The status is refreshed only when a daemon runs, so the second row's model still reports
        // disconnected.
        auto model = factory->helperModel(std::make_shared<FakeInstaller>());
        if (row.daemonRuns) {
            ASSERT_TRUE(runTask(model->refreshStatus(false)).ok());
        }
        const auto reportsBefore = reports().size();
        const qsizetype framesBefore = emulator.receivedFrames().size();

        // One call produces both outputs checked below: a diagnostics report to the service and a
        // chat message over the socket.
        ASSERT_TRUE(runTask(state->sendSupportDiagnostics(*model)).ok());

        // The message body gets the redacted report cut at 2800 plus the suffix. In the second row
        // it stays empty, and the body is checked by its prefix instead.
        const QString attachment = row.daemonRuns ? redactedReport.left(2800) + suffix : QString();
        // The report to the service.
        const auto sentReports = reports();
        ASSERT_EQ(sentReports.size(), reportsBefore + 1);
        const Json& r = sentReports.back();
        EXPECT_EQ(r["reason"], "manual_support_diagnostics");
        EXPECT_EQ(r["status"], row.reportStatus);
        EXPECT_EQ(r["samples"]["support_attachment"], "true");
        const QString sample = QString::fromStdString(r["samples"]["helper_diagnostics"].get<std::string>());
        if (row.daemonRuns) {
            EXPECT_EQ(r["vpn_state"], "connected");
            // The report's sample carries the same redacted text, cut at 900 instead.
            EXPECT_EQ(sample, redactedReport.left(900) + suffix);
        } else {
            EXPECT_EQ(r["vpn_state"], "disconnected");
            EXPECT_TRUE(sample.startsWith("helper diagnostics unavailable: ")) << sample.toStdString();
        }

        // The message, over the socket.
        ASSERT_TRUE(waitUntil([&] { return emulator.receivedFrames().size() == framesBefore + 1; }));
        const Json frame = lastFrame();
        const QString body = QString::fromStdString(frame["body"].get<std::string>());
        // The head holds the title, the server line with flag and city, the three status lines and
        // a blank line before the attachment.
        const QString head = "Диагностика KIV Native macOS\n\nСервер: 🇩🇪 Frankfurt\n" + row.statusLines + "\n\n";
        EXPECT_TRUE(body.startsWith(head)) << body.left(200).toStdString();
        if (row.daemonRuns) {
            EXPECT_EQ(body, head + attachment);
        } else {
            EXPECT_TRUE(body.mid(head.size()).startsWith("helper diagnostics unavailable: "));
        }
        // The secret must appear in neither output, whichever path each one took.
        EXPECT_FALSE(body.contains(secret));
        EXPECT_FALSE(sample.contains(secret));
        // The subject: the body's first 42 characters, line feeds as blanks; the flag is one.
        EXPECT_EQ(frame["subject"], "Диагностика KIV Native macOS  Сервер: 🇩🇪 Fr");
        // Both are reset at the end of each row, so the next row starts with no helper model and
        // no daemon on the helper socket.
        model.reset();
        daemon.reset();
    }
}

}  // namespace
