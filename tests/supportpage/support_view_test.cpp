// The support page rendered offscreen over the real state object against the emulator:
// signed out; the seed tickets as one chat; a message shown at once and replaced by the
// socket's ticket; the reconnect notice; a failed fallback that puts the text back; long
// messages and report groups that expand; the diagnostics button through a fake helper; the
// transcript ending at its newest bubble; bubbles as wide as their text; the notice's type
// and the bodies' line spacing.
#include "FakeHelperDaemon.h"
#include "FakeInstaller.h"
#include "StateViewHarness.h"
#include "ViewQuery.h"

#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Views/Kit/KIVFonts.h"
#include "Views/Kit/KIVTheme.h"
#include "Views/Support/SupportChatBuilder.h"

#include <QFontMetricsF>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextOption>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

using viewquery::descendant;
using viewquery::shown;

class SupportViewTest : public StateViewHarness {
protected:
    void TearDown() override {
        StateViewHarness::TearDown();
        helper.reset();
        KIVHelperClient::exchangePool()->waitForDone();
        daemon.reset();
    }

    void startSignedIn() {
        storeSession();
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
    }

    void load() {
        loadView("KIV.Support", "SupportPanel", {{"helper", QVariant::fromValue<QObject*>(helper.get())}},
                 QSize(430, 640));
    }

    QString text(const QString& name) const { return view->property(name, "text").toString(); }
    QString noteTitle(const QString& name) const {
        QQuickItem* title = descendant(view->findItem(name), "noteTitle");
        return title ? title->property("text").toString() : QStringLiteral("<missing>");
    }
    bool isShown(const QString& name) const { return shown(view->findItem(name)); }
    // As text: QML keeps its colours in another colour model, which QColor's == compares too.
    QString statusColor() const { return view->property("connectionStatus", "color").value<QColor>().name(QColor::HexArgb); }
    static QString hex(const QColor& color) { return color.name(QColor::HexArgb); }
    QQuickItem* transcriptView() const { return view->findItem("transcript"); }
    int bubbleCount() const { return transcriptView()->property("count").toInt(); }
    // The bubbles as the list has made them, top to bottom.
    QList<QQuickItem*> bubbles() const {
        QList<QQuickItem*> out;
        QQuickItem* content = qvariant_cast<QQuickItem*>(transcriptView()->property("contentItem"));
        for (QQuickItem* child : content->childItems()) {
            // Rows being removed may linger hidden until they are deleted.
            if (child->isVisible() && descendant(child, "bubbleBody")) out << child;
        }
        std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return out;
    }
    QString bodyOf(QQuickItem* bubble) const { return descendant(bubble, "bubbleBody")->property("text").toString(); }
    QStringList transcriptIds() const {
        QStringList ids;
        for (const auto& item : SupportChatBuilder::items(state->supportTickets())) ids << item.id();
        return ids;
    }
    void typeIntoComposer(const QString& text) {
        ASSERT_TRUE(view->click("composerInput"));
        view->typeText(text);
    }

    // A ticket list the service returns instead of its own; the socket stays shut, so no
    // snapshot replaces it.
    void serveTickets(const nlohmann::json& tickets) {
        emulator.setRefuseUpgrades(true);
        kivemu::Fault reply;
        reply.method = "GET";
        reply.path = "/v1/support-tickets";
        reply.status = 200;
        reply.body = QByteArray::fromStdString(tickets.dump());
        emulator.addFault(reply);
    }

    // One ticket of the service holding these messages, as its JSON.
    static nlohmann::json ticketWith(const nlohmann::json& messages, const std::string& status = "open") {
        return {{"id", "t1"}, {"subject", "S"}, {"message", "x"}, {"messages", messages}, {"status", status},
                {"source", "macos-native"}, {"created_at", "2020-01-01T10:00:00Z"},
                {"updated_at", "2020-01-01T12:00:00Z"}};
    }
    static nlohmann::json message(int minute, const std::string& sender, const std::string& body) {
        return {{"id", "m" + std::to_string(minute)}, {"ticket_id", "t1"}, {"sender", sender}, {"body", body},
                {"created_at", QDateTime(QDate(2020, 1, 1), QTime(10 + minute / 60, minute % 60), Qt::UTC)
                                   .toString(Qt::ISODate).toStdString()}};
    }

    // The list's item of the newest bubble, once the list has made it.
    QQuickItem* newestBubble() const {
        QQuickItem* list = transcriptView();
        QQuickItem* last = nullptr;
        const int n = bubbleCount();
        if (n == 0) return nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, n - 1));
        return last;
    }
    // How far the newest bubble's bottom edge lies below the view's bottom edge (0: on it).
    std::optional<qreal> newestBubbleGap() const {
        QQuickItem* list = transcriptView();
        QQuickItem* last = newestBubble();
        if (!last || !last->isVisible()) return std::nullopt;
        return last->y() + last->height() - (list->property("contentY").toReal() + list->height());
    }
    bool scrolling() const {
        return transcriptView()->property("moving").toBool() || transcriptView()->property("scrolling").toBool();
    }
    bool newestBubbleEndsTheView() const {
        const auto gap = newestBubbleGap();
        return gap && std::abs(*gap) < 0.5 && !scrolling();
    }
    // The newest bubble's bottom edge on the view's bottom edge, and still there once what was
    // queued has run and a frame has been drawn.
    ::testing::AssertionResult endsAtTheNewestBubble() {
        if (!view->waitUntil([this] { return newestBubbleEndsTheView(); })) {
            const auto gap = newestBubbleGap();
            return ::testing::AssertionFailure() << "the newest bubble's bottom lies "
                                                 << (gap ? QString::number(*gap).toStdString() : "nowhere")
                                                 << " from the view's bottom";
        }
        drainEvents();
        view->grab();
        if (!newestBubbleEndsTheView()) {
            return ::testing::AssertionFailure() << "the view moved off the newest bubble by "
                                                 << newestBubbleGap().value_or(-1);
        }
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir helperFolder;
    std::unique_ptr<FakeHelperDaemon> daemon;
    std::unique_ptr<KIVHelperModel> helper;
};

TEST_F(SupportViewTest, SignedOutShowsTheSignInHintAndCannotSend) {
    build();
    load();
    EXPECT_EQ(text("connectionStatus"), "нужен вход");
    EXPECT_EQ(statusColor(), hex(KIVTheme::kivSecondaryText()));
    ASSERT_TRUE(isShown("emptyHint"));
    EXPECT_EQ(noteTitle("emptyHint"), "Войдите в аккаунт");
    EXPECT_TRUE(isShown("topicRow"));
    EXPECT_FALSE(isShown("reconnectHint"));
    EXPECT_FALSE(view->property("supportDiagnosticsButton", "enabled").toBool());
    EXPECT_TRUE(view->property("supportRefreshButton", "enabled").toBool());

    // The input takes text, the send button stays off, and pressing it sends nothing.
    typeIntoComposer("Привет");
    EXPECT_EQ(text("composerInput"), "Привет");
    EXPECT_FALSE(view->property("sendButton", "enabled").toBool());
    view->pressKey(Qt::Key_Return);
    EXPECT_TRUE(state->supportTickets().isEmpty());
    EXPECT_EQ(text("composerInput"), "Привет");
    expectNoViewErrors();
}

TEST_F(SupportViewTest, ShowsTheSeedTicketsAsOneChat) {
    startSignedIn();
    load();
    ASSERT_TRUE(view->waitUntil([this] { return state->supportSocketConnected(); }));
    EXPECT_EQ(text("connectionStatus"), "в сети");
    EXPECT_EQ(statusColor(), hex(KIVTheme::kivCyan()));
    EXPECT_FALSE(isShown("emptyHint"));
    EXPECT_FALSE(isShown("topicRow"));
    // The support answered last: nobody is waiting.
    EXPECT_FALSE(isShown("replyNotice"));

    ASSERT_EQ(bubbleCount(), 2);
    ASSERT_TRUE(view->waitUntil([this] { return bubbles().size() == 2; }));
    const auto list = bubbles();
    QQuickItem* mine = descendant(list[0], "bubble");
    QQuickItem* theirs = descendant(list[1], "bubble");
    EXPECT_EQ(bodyOf(list[0]), "Добрый день! Не могу подключиться к серверу в Германии.");
    EXPECT_EQ(bodyOf(list[1]), "Здравствуйте! Попробуйте переподключиться, мы обновили сервер.");
    // The user's bubble at the trailing edge without a header, the support's at the leading
    // edge under "Поддержка".
    EXPECT_NEAR(mine->x() + mine->width(), list[0]->width(), 0.5);
    EXPECT_EQ(theirs->x(), 0);
    EXPECT_FALSE(descendant(list[0], "bubbleSender")->isVisible());
    EXPECT_EQ(descendant(list[1], "bubbleSender")->property("text").toString(), "Поддержка");

    // The outline: the user's bubble keeps its small corner at the bottom right, the
    // support's at the bottom left; the other bottom corners are round (the window's white
    // shows there).
    const auto at = [this](QQuickItem* item, qreal x, qreal y) { return view->pixelAt(item->mapToScene({x, y})); };
    const QColor white(Qt::white);
    EXPECT_NE(at(mine, mine->width() - 2, mine->height() - 2), white);
    EXPECT_EQ(at(mine, 2, mine->height() - 2), white);
    EXPECT_NE(at(theirs, 2, theirs->height() - 2), white);
    EXPECT_EQ(at(theirs, theirs->width() - 2, theirs->height() - 2), white);
    expectNoViewErrors();
}

TEST_F(SupportViewTest, AMessageShowsAtOnceAndTheSocketsTicketReplacesIt) {
    // The start's list comes back empty, so the two tickets on the page are the socket's first
    // snapshot: it has arrived, and cannot replace the list again after the message is sent.
    kivemu::Fault empty;
    empty.method = "GET";
    empty.path = "/v1/support-tickets";
    empty.status = 200;
    empty.body = "[]";
    empty.times = 1;
    emulator.addFault(empty);
    startSignedIn();
    load();
    ASSERT_TRUE(view->waitUntil([this] { return state->supportSocketConnected() && bubbles().size() == 2; }));
    const auto localIds = [this] { return transcriptIds().filter(QRegularExpression("^local-")); };
    const auto bubblesSaying = [this](const QString& body) {
        int n = 0;
        for (QQuickItem* bubble : bubbles()) n += bodyOf(bubble) == body;
        return n;
    };

    typeIntoComposer("  Проверка связи ");
    EXPECT_TRUE(view->property("sendButton", "enabled").toBool());
    ASSERT_TRUE(view->click("sendButton"));
    // The local bubble is there before the service has answered.
    EXPECT_EQ(bubbleCount(), 3);
    EXPECT_EQ(localIds().size(), 1);
    EXPECT_EQ(text("composerInput"), "");
    EXPECT_TRUE(view->property("composerInput", "activeFocus").toBool());
    ASSERT_TRUE(view->waitUntil([&] { return bubblesSaying("Проверка связи") == 1; }));

    // The socket's ticket event replaces it with the service's copy.
    ASSERT_TRUE(view->waitUntil([&] { return localIds().isEmpty(); }));
    EXPECT_EQ(bubbleCount(), 3);
    ASSERT_TRUE(view->waitUntil([&] { return bubbles().size() == 3 && bubblesSaying("Проверка связи") == 1; }));
    EXPECT_EQ(count("/v1/support-tickets"), 1);  // the start's list only: no HTTP send
    ASSERT_FALSE(emulator.receivedFrames().isEmpty());
    EXPECT_EQ(nlohmann::json::parse(emulator.receivedFrames().last().toStdString()).value("body", ""),
              "Проверка связи");
    expectNoViewErrors();
}

// A long history opens at its newest bubble, and a new message scrolls into view.
TEST_F(SupportViewTest, TheNewestBubbleScrollsIntoView) {
    nlohmann::json messages = nlohmann::json::array();
    for (int i = 0; i < 30; ++i) {
        messages.push_back({{"id", "m" + std::to_string(i)}, {"ticket_id", "t1"}, {"sender", i % 2 ? "admin" : "user"},
                            {"body", "Сообщение " + std::to_string(i)},
                            {"created_at", QDateTime(QDate(2020, 1, 1), QTime(10, i), Qt::UTC)
                                               .toString(Qt::ISODate).toStdString()}});
    }
    serveTickets(nlohmann::json::array({{{"id", "t1"}, {"subject", "S"}, {"message", "x"}, {"messages", messages},
                                         {"status", "closed"}, {"source", "macos-native"},
                                         {"created_at", "2020-01-01T10:00:00Z"},
                                         {"updated_at", "2020-01-01T10:29:00Z"}}}));
    startSignedIn();
    load();
    QQuickItem* list = transcriptView();
    ASSERT_EQ(bubbleCount(), 30);
    const auto lastBubbleInView = [&](const QString& body) {
        const qreal bottom = list->property("contentY").toReal() + list->height();
        for (QQuickItem* bubble : bubbles()) {
            if (bodyOf(bubble) == body) return bubble->y() + bubble->height() <= bottom + 0.5 && bubble->y() >= bottom - list->height() - 0.5;
        }
        return false;
    };
    ASSERT_TRUE(view->waitUntil([&] { return lastBubbleInView("Сообщение 29"); }));
    EXPECT_GT(list->property("contentY").toReal(), 0);

    // Sent over HTTPS (the socket is shut); the local bubble and then the service's copy come
    // last and are scrolled to.
    typeIntoComposer("Новое сообщение");
    view->pressKey(Qt::Key_Return);
    ASSERT_TRUE(view->waitUntil([&] { return lastBubbleInView("Новое сообщение"); }));
    ASSERT_TRUE(view->waitUntil([this] { return emulator.requestsTo("/v1/support-tickets").size() == 2; }));
    waitForQuiet();
    ASSERT_TRUE(view->waitUntil([&] { return lastBubbleInView("Новое сообщение"); }));
    EXPECT_EQ(bubbleCount(), 31);
    expectNoViewErrors();
}

TEST_F(SupportViewTest, ReconnectNoticeWhileTheSocketIsDown) {
    // Long enough that the notice stays until the hint's button reconnects, however slow the machine.
    env.intervals.supportReconnect = 120s;
    startSignedIn();
    load();
    ASSERT_TRUE(view->waitUntil([this] { return state->supportSocketConnected(); }));
    EXPECT_FALSE(isShown("reconnectHint"));

    // The client counts as connected while the upgrade is still on its way; the emulator
    // drops the socket once it holds it.
    ASSERT_TRUE(view->waitUntil([this] { return emulator.dropSockets() > 0; }));
    ASSERT_TRUE(view->waitUntil([this] { return isShown("reconnectHint"); }));
    EXPECT_EQ(text("connectionStatus"), "обновляем чат...");
    EXPECT_EQ(statusColor(), hex(KIVTheme::kivMuted()));

    // The hint's refresh button reloads the tickets and reopens the socket.
    const qsizetype lists = count("/v1/support-tickets");
    ASSERT_TRUE(view->click("reconnectRefreshButton"));
    ASSERT_TRUE(view->waitUntil([&] { return count("/v1/support-tickets") == lists + 1; }));
    ASSERT_TRUE(view->waitUntil([this] { return state->supportSocketConnected(); }));
    EXPECT_FALSE(isShown("reconnectHint"));
    EXPECT_EQ(text("connectionStatus"), "в сети");
    expectNoViewErrors();
}

TEST_F(SupportViewTest, AFailedFallbackPutsTheTextBack) {
    serveTickets(nlohmann::json::array());
    startSignedIn();
    load();
    ASSERT_TRUE(isShown("emptyHint"));
    EXPECT_EQ(noteTitle("emptyHint"), "Чат пока пуст");
    ASSERT_TRUE(isShown("topicRow"));

    struct Row {
        const char* name;
        QString typedMeanwhile;  // typed while the send is on its way
        QString composerAfter;
    } rows[] = {
        {"nothing typed", "", "Не проходит оплата"},
        {"something new typed", "Еще вопрос", "Еще вопрос"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        emulator.clearRequests();
        kivemu::Fault refuse = fault("/v1/support-tickets", 500, /*hold=*/true);
        refuse.method = "POST";
        emulator.addFault(refuse);

        // The topic "Оплата" goes with the message.
        ASSERT_TRUE(view->click("topicChip_1"));
        ASSERT_TRUE(view->waitUntil([this] { return view->findItem("topicChip_1")->property("selected").toBool(); }));
        typeIntoComposer("Не проходит оплата");
        view->pressKey(Qt::Key_Return);
        ASSERT_TRUE(view->waitUntil([this] { return emulator.heldCount() == 1; }));
        EXPECT_EQ(text("composerInput"), "");
        EXPECT_EQ(bubbleCount(), 1);  // the local bubble
        const auto posts = emulator.requestsTo("/v1/support-tickets");
        ASSERT_EQ(posts.size(), 1);
        EXPECT_EQ(posts.front().method, "POST");
        const auto sent = nlohmann::json::parse(posts.front().body.toStdString());
        EXPECT_EQ(sent.value("subject", ""), "Оплата");
        EXPECT_EQ(sent.value("message", ""), "Не проходит оплата");
        if (!row.typedMeanwhile.isEmpty()) typeIntoComposer(row.typedMeanwhile);

        emulator.releaseHeld();
        ASSERT_TRUE(view->waitUntil([this] { return state->supportTickets().isEmpty(); }));
        ASSERT_TRUE(view->waitUntil([&] { return text("composerInput") == row.composerAfter; }));
        EXPECT_EQ(state->statusMessage(), "HTTP 500: boom");
        // The topic is cleared once the send has ended.
        EXPECT_FALSE(view->findItem("topicChip_1")->property("selected").toBool());
        EXPECT_EQ(bubbleCount(), 0);
        EXPECT_TRUE(isShown("emptyHint"));
        // Ready for the next row.
        QMetaObject::invokeMethod(view->find("composerInput"), "clear");
        ASSERT_TRUE(view->waitUntil([this] { return text("composerInput").isEmpty(); }));
    }
    expectNoViewErrors();
}

TEST_F(SupportViewTest, LongMessagesAndReportGroupsExpand) {
    const std::string report = "generated_at: 2026-12-13T10:00:00Z\nstatus: degraded\nreason: dns";
    const std::string longText(400, 'x');
    nlohmann::json messages = nlohmann::json::array({
        {{"id", "m1"}, {"ticket_id", "t1"}, {"sender", "admin"}, {"body", longText}, {"created_at", "2026-12-13T10:00:00Z"}},
        {{"id", "m2"}, {"ticket_id", "t1"}, {"sender", "user"}, {"body", report}, {"created_at", "2026-12-13T10:01:00Z"}},
        {{"id", "m3"}, {"ticket_id", "t1"}, {"sender", "user"}, {"body", report + "\nerror=timeout"},
         {"created_at", "2026-12-13T10:02:00Z"}},
        {{"id", "m4"}, {"ticket_id", "t1"}, {"sender", "user"}, {"body", report}, {"created_at", "2026-12-13T10:03:00Z"}},
    });
    serveTickets(nlohmann::json::array({{{"id", "t1"}, {"subject", "S"}, {"message", "x"}, {"messages", messages},
                                         {"status", "open"}, {"source", "macos-native"},
                                         {"created_at", "2026-12-13T10:00:00Z"},
                                         {"updated_at", "2026-12-13T10:03:00Z"}}}));
    startSignedIn();
    load();
    ASSERT_TRUE(view->waitUntil([this] { return bubbles().size() == 2; }));
    // The last message is the user's report: the notice follows the bubbles.
    EXPECT_TRUE(isShown("replyNotice"));

    struct Row {
        const char* name;
        int index;
        QString collapsedLabel;
        QString collapsedStart;
        QString expandedStart;
    } rows[] = {
        {"long message", 0, "Показать полностью", QString(360, 'x') + "...", QString(400, 'x')},
        {"three reports", 1, "Показать отчеты", "Автоматическая диагностика (3)", "Отчет 1, "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto expandButton = [&] { return descendant(bubbles()[row.index], "bubbleExpandButton"); };
        const auto body = [&] { return bodyOf(bubbles()[row.index]); };
        ASSERT_TRUE(shown(expandButton()));
        EXPECT_EQ(expandButton()->property("contentItem").value<QQuickItem*>()->property("text").toString(),
                  row.collapsedLabel);
        EXPECT_TRUE(body().startsWith(row.collapsedStart)) << body().toStdString();
        const auto press = [&] {
            // Where the user sees the button: once the change has been laid out, the view has
            // followed its end and a frame shows the button where it stays.
            const auto centre = [&] {
                QQuickItem* button = expandButton();
                return button->mapToScene({button->width() / 2, button->height() / 2});
            };
            QPointF at(-1, -1);
            for (int round = 0; round < 10 && at != centre(); ++round) {
                at = centre();
                drainEvents();
                view->grab();
            }
            view->click(centre());
        };
        press();
        ASSERT_TRUE(view->waitUntil([&] { return body().startsWith(row.expandedStart); })) << body().toStdString();
        EXPECT_EQ(expandButton()->property("contentItem").value<QQuickItem*>()->property("text").toString(), "Скрыть");
        press();
        ASSERT_TRUE(view->waitUntil([&] { return body().startsWith(row.collapsedStart); })) << body().toStdString();
    }
    expectNoViewErrors();
}

TEST_F(SupportViewTest, DiagnosticsButtonSendsTheHelpersRedactedReport) {
    ASSERT_TRUE(helperFolder.isValid());
    const std::string socket = (helperFolder.path() + "/h.sock").toStdString();
    daemon = std::make_unique<FakeHelperDaemon>(socket, [](const std::string& line) {
        if (line == "diagnostics") return FakeReply{"iface=utun7\ntoken=abc123secret\n"};
        return FakeReply{"state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 "
                         "latest_handshake=0 leak_protection=off\n"};
    });
    KIVHelperModelSettings settings;
    settings.socketPath = QString::fromStdString(socket);
    settings.pollInterval = 1h;
    helper = std::make_unique<KIVHelperModel>(std::make_shared<FakeInstaller>(), settings);
    startSignedIn();
    load();
    ASSERT_TRUE(view->waitUntil([this] { return state->supportSocketConnected(); }));
    ASSERT_TRUE(view->property("supportDiagnosticsButton", "enabled").toBool());
    ASSERT_TRUE(view->click("supportDiagnosticsButton"));
    ASSERT_TRUE(view->waitUntil([this] { return !emulator.receivedFrames().isEmpty(); }));
    const QString body = QString::fromStdString(
        nlohmann::json::parse(emulator.receivedFrames().last().toStdString()).value("body", ""));
    EXPECT_TRUE(body.startsWith("Диагностика KIV Native macOS\n\nСервер: ")) << body.toStdString();
    EXPECT_TRUE(body.contains("[redacted]")) << body.toStdString();
    EXPECT_FALSE(body.contains("abc123secret")) << body.toStdString();
    expectNoViewErrors();
}


// The transcript ends at its newest bubble: when the page opens, when it opens again, and when
// a tall message arrives, whatever the history ends with.
struct EndCase {
    const char* name;
    int shortMessages;     // alternating user and support, before the ending
    std::string ending;    // "", "long message" or "reports"
    friend void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }
};

class SupportEndTest : public SupportViewTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SupportEndTest, TheNewestBubbleEndsTheView) {
    const EndCase& row = GetParam();
    nlohmann::json messages = nlohmann::json::array();
    int minute = 0;
    for (; minute < row.shortMessages; ++minute) {
        messages.push_back(message(minute, minute % 2 ? "admin" : "user", "Сообщение " + std::to_string(minute)));
    }
    if (row.ending == "long message") {
        std::string text;
        for (int i = 0; text.size() < 1500; ++i) text += "Длинный ответ поддержки, часть " + std::to_string(i) + ". ";
        messages.push_back(message(minute++, "admin", text));
    } else if (row.ending == "reports") {
        for (int i = 0; i < 3; ++i) {
            messages.push_back(message(minute++, "user",
                                       "generated_at: 2020-01-01T10:00:00Z\nstatus: degraded\nreason: watchdog_recovery"));
        }
    }
    serveTickets(nlohmann::json::array({ticketWith(messages)}));
    startSignedIn();
    load();
    ASSERT_GT(bubbleCount(), 0);
    EXPECT_TRUE(endsAtTheNewestBubble()) << "on opening";
    EXPECT_GT(transcriptView()->property("contentY").toReal(), 0);

    // The page again, as the section is left and chosen again.
    view.reset();
    load();
    EXPECT_TRUE(endsAtTheNewestBubble()) << "on opening again";

    // The composer grows to three lines: the view, now shorter, ends at the newest bubble in
    // the very frame that shows it so.
    view->find("composerInput")->setProperty("text", QStringLiteral("Первая\nВторая\nТретья"));
    view->grab();
    const std::optional<qreal> gap = newestBubbleGap();
    ASSERT_TRUE(gap.has_value());
    EXPECT_NEAR(*gap, 0, 0.5) << "in the frame after the composer grew";
    view->find("composerInput")->setProperty("text", QString());

    // A tall message of the user's (sent over HTTPS: the socket is shut).
    const int before = bubbleCount();
    QString tall;
    for (int line = 1; line <= 5; ++line) {
        tall += QStringLiteral("Строка %1: подробности о том, что случилось с подключением сегодня.\n").arg(line);
    }
    tall = tall.trimmed();
    // The service's copy waits until the local bubble has been judged: arriving meanwhile, it
    // would move the view to its own end while the local bubble's is being checked.
    kivemu::Fault copyLater = fault("/v1/support-tickets", std::nullopt, /*hold=*/true);
    copyLater.method = "POST";
    emulator.addFault(copyLater);
    view->find("composerInput")->setProperty("text", tall);
    ASSERT_TRUE(view->click("sendButton"));
    ASSERT_TRUE(view->waitUntil([&] {
        QQuickItem* last = newestBubble();
        return bubbleCount() == before + 1 && last && bodyOf(last) == tall;
    }));
    EXPECT_GT(newestBubble()->height(), 100);
    EXPECT_TRUE(endsAtTheNewestBubble()) << "after the local bubble";
    ASSERT_TRUE(view->waitUntil([this] { return emulator.heldCount() == 1; }));
    emulator.releaseHeld();
    ASSERT_TRUE(view->waitUntil([this] { return emulator.requestsTo("/v1/support-tickets").size() == 2; }));
    waitForQuiet();
    EXPECT_TRUE(endsAtTheNewestBubble()) << "after the service's copy";
    EXPECT_EQ(bubbleCount(), before + 1);
    expectNoViewErrors();
}

INSTANTIATE_TEST_SUITE_P(Endings, SupportEndTest,
                         ::testing::Values(EndCase{"ManyShortMessages", 30, ""},
                                           EndCase{"ALongMessageLast", 12, "long message"},
                                           EndCase{"AGroupOfReportsLast", 12, "reports"}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A bubble is as wide as its text's longest line, up to its maximum: a report group's lines
// never wrap while they fit, and a long message fills the maximum.
TEST_F(SupportViewTest, BubblesAreAsWideAsTheirText) {
    const std::string report = "generated_at: 2020-01-01T10:00:00Z\nstatus: degraded\nreason: watchdog_recovery";
    std::string longText;
    while (longText.size() < 300) longText += "слово ";
    serveTickets(nlohmann::json::array({ticketWith(nlohmann::json::array({
        message(0, "user", "Привет"),
        message(1, "admin", longText),
        message(2, "user", report),
        message(3, "user", report),
        message(4, "user", report),
    }))}));
    startSignedIn();
    load();
    ASSERT_TRUE(view->waitUntil([this] { return bubbles().size() == 3; }));

    struct Row {
        const char* name;
        int index;
        bool expand;
        int maximumWidth;
        bool fillsTheMaximum;
    } rows[] = {
        {"a short message", 0, false, 318, false},
        {"a long message", 1, false, 318, true},
        {"a report group", 2, false, 360, false},
        {"a report group shown whole", 2, true, 360, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.expand) {
            QQuickItem* button = descendant(bubbles()[row.index], "bubbleExpandButton");
            view->click(button->mapToScene({button->width() / 2, button->height() / 2}));
            ASSERT_TRUE(view->waitUntil([&] { return bodyOf(bubbles()[row.index]).startsWith("Отчет 1, "); }));
        }
        QQuickItem* frame = descendant(bubbles()[row.index], "bubble");
        QQuickItem* body = descendant(bubbles()[row.index], "bubbleBody");
        const QString text = body->property("text").toString();
        EXPECT_LE(frame->width(), row.maximumWidth);
        if (row.fillsTheMaximum) {
            EXPECT_EQ(frame->width(), row.maximumWidth);
        } else {
            // Every line of the text on one line of the bubble, and no wider than it needs.
            EXPECT_EQ(body->property("lineCount").toInt(), text.count(u'\n') + 1) << text.toStdString();
            EXPECT_LT(frame->width(), row.maximumWidth);
            EXPECT_LE(body->property("contentWidth").toReal(), body->width() + 0.5);
        }
    }
    EXPECT_TRUE(bodyOf(bubbles()[2]).contains("причина: watchdog_recovery"));
    expectNoViewErrors();
}

// A short bubble is as wide as what it shows: its one line of text, and its time below it
// (the user's) or its header (the support's). The expand button, not shown, takes no width.
TEST_F(SupportViewTest, ShortBubblesHugWhatTheyShow) {
    serveTickets(nlohmann::json::array({ticketWith(nlohmann::json::array({
        message(0, "user", "Да"),
        message(1, "user", "Жду"),
        message(2, "admin", "Здравствуйте!"),
        message(3, "user", "Спасибо!"),
    }))}));
    startSignedIn();
    load();
    ASSERT_TRUE(view->waitUntil([this] { return bubbles().size() == 4; }));
    view->grab();

    struct Row {
        int index;
        const char* body;
        const char* shownPart;  // beside the text
    } rows[] = {
        {0, "Да", "bubbleUserTime"},
        {1, "Жду", "bubbleUserTime"},
        {2, "Здравствуйте!", "bubbleHeader"},
        {3, "Спасибо!", "bubbleUserTime"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        QQuickItem* bubble = bubbles()[row.index];
        ASSERT_EQ(bodyOf(bubble), QString::fromUtf8(row.body));
        QQuickItem* frame = descendant(bubble, "bubble");
        QQuickItem* body = descendant(bubble, "bubbleBody");
        QQuickItem* part = descendant(bubble, row.shownPart);
        QQuickItem* expand = descendant(bubble, "bubbleExpandButton");
        ASSERT_TRUE(frame && body && part && expand);
        EXPECT_TRUE(part->isVisible());
        EXPECT_FALSE(expand->isVisible());
        const qreal text = QFontMetricsF(body->property("font").value<QFont>()).horizontalAdvance(bodyOf(bubble));
        // Padded 11 on either side.
        EXPECT_NEAR(frame->width(), std::ceil(std::max(text, part->implicitWidth())) + 22, 1)
            << "text " << text << ", " << row.shownPart << " " << part->implicitWidth();
        EXPECT_EQ(body->property("lineCount").toInt(), 1);
    }
}

// The thank-you notice in 12-point medium type, padded 12 by 9; the bodies' lines 2 apart in
// reports and 1 apart in other messages.
TEST_F(SupportViewTest, NoticeTypeAndBodyLineSpacing) {
    const std::string report = "generated_at: 2020-01-01T10:00:00Z\nstatus: degraded\nreason: dns\nerror=timeout";
    serveTickets(nlohmann::json::array({ticketWith(nlohmann::json::array({
        message(0, "admin", "Первая строка\nВторая строка\nТретья строка\nЧетвертая строка\nПятая строка"),
        message(1, "user", report),
    }))}));
    startSignedIn();
    load();
    ASSERT_TRUE(view->waitUntil([this] { return bubbles().size() == 2 && isShown("replyNotice"); }));

    QQuickItem* notice = view->findItem("replyNotice");
    QQuickItem* noticeText = descendant(notice, "noteText");
    ASSERT_TRUE(noticeText);
    const QFont font = noticeText->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(font.weight(), KIVFonts::weight(QFont::Medium));
    const QPointF textAt = noticeText->mapToItem(notice, QPointF(0, 0));
    EXPECT_EQ(textAt.x(), 12);
    EXPECT_EQ(textAt.y(), 9);
    EXPECT_NEAR(notice->height(), noticeText->height() + 18, 0.5);
    EXPECT_LE(notice->width(), 470);

    struct Row {
        const char* name;
        int index;
        qreal spacing;
    } rows[] = {
        {"a message", 0, 1},
        {"a report", 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QQuickItem* body = descendant(bubbles()[row.index], "bubbleBody");
        const int lines = body->property("lineCount").toInt();
        ASSERT_GE(lines, 4);
        // The same text laid out as the field lays it out, without spacing.
        QTextDocument unspaced;
        unspaced.setDocumentMargin(0);
        unspaced.setDefaultFont(body->property("font").value<QFont>());
        QTextOption option;
        option.setUseDesignMetrics(true);
        unspaced.setDefaultTextOption(option);
        unspaced.setPlainText(body->property("text").toString());
        EXPECT_EQ(unspaced.lineCount(), lines);
        EXPECT_NEAR(body->height(), unspaced.size().height() + (lines - 1) * row.spacing, 0.5);
    }
    expectNoViewErrors();
}

}  // namespace
