// The support page's rules as tables: the connection line, the hints, the chips, the
// composer's send rules, and how each bubble is drawn.
#include "SupportChatFixtures.h"

#include "Views/Kit/KIVTheme.h"
#include "Views/Support/SupportChatBuilder.h"
#include "Views/Support/SupportPageRules.h"

#include <gtest/gtest.h>

// Defined at global scope so argument-dependent lookup from QColor, itself global, finds it.
// Failures then print as #AARRGGBB instead of raw bytes.
void PrintTo(const QColor& c, std::ostream* os) { *os << c.name(QColor::HexArgb).toStdString(); }

namespace {

using namespace supportchat;
using namespace KIVTheme;
namespace P = SupportPage;

// The text depends only on the session: signed out is always "нужен вход", and a signed-in user is
// "в сети" when connected, otherwise reconnecting picks between the two waiting texts. The colour
// is cyan whenever connected, else muted if signed in, else secondary.
TEST(SupportPageRules, ConnectionStatus) {
    struct Row {
        bool signedIn, connected, reconnecting;
        QString text;
        QColor color;
    } rows[] = {
        {false, false, false, "нужен вход", kivSecondaryText()},
        {false, false, true, "нужен вход", kivSecondaryText()},
        // The colour follows the socket before the session.
        {false, true, false, "нужен вход", kivCyan()},
        {true, true, false, "в сети", kivCyan()},
        {true, true, true, "в сети", kivCyan()},
        {true, false, true, "обновляем чат...", kivMuted()},
        {true, false, false, "подключаемся...", kivMuted()},
    };
    for (const Row& row : rows) {
        const auto status = P::connectionStatus(row.signedIn, row.connected, row.reconnecting);
        // The three flags print as digits such as "101", which names the failing row.
        EXPECT_EQ(status.text, row.text) << row.signedIn << row.connected << row.reconnecting;
        EXPECT_EQ(status.color, row.color) << row.signedIn << row.connected << row.reconnecting;
    }
}

// Signed out always gives the sign-in hint, whatever the transcript. Signed in with an empty
// transcript gives the empty-chat hint, and otherwise there is none. The reply notice needs all
// three: signed in, a non-empty transcript and a pending reply.
TEST(SupportPageRules, HintsAndNotice) {
    const P::EmptyHint signIn{"Войдите в аккаунт", "После входа здесь появится история переписки с поддержкой."};
    const P::EmptyHint empty{"Чат пока пуст",
                             "Опишите устройство, ошибку и когда проблема началась. Повторные сообщения попадут в "
                             "текущее обращение."};
    struct Row {
        bool signedIn, transcriptEmpty, needsReply;
        std::optional<P::EmptyHint> hint;
        bool notice;
    } rows[] = {
        {false, true, false, signIn, false},
        {false, false, true, signIn, false},
        {true, true, true, empty, false},
        {true, false, false, std::nullopt, false},
        {true, false, true, std::nullopt, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(P::emptyHint(row.signedIn, row.transcriptEmpty), row.hint) << row.signedIn << row.transcriptEmpty;
        EXPECT_EQ(P::showsReplyNotice(row.signedIn, row.transcriptEmpty, row.needsReply), row.notice)
            << row.signedIn << row.transcriptEmpty << row.needsReply;
    }
}

// Picking another chip replaces the topic, and picking the chosen one clears it to the empty
// string.
TEST(SupportPageRules, TopicChips) {
    EXPECT_EQ(P::topics(), QStringList({"Не подключается", "Оплата", "Конфиг", "Скорость"}));
    EXPECT_EQ(P::toggledTopic("", "Оплата"), "Оплата");
    EXPECT_EQ(P::toggledTopic("Оплата", "Конфиг"), "Конфиг");
    EXPECT_EQ(P::toggledTopic("Оплата", "Оплата"), "");
}

// The body is the draft trimmed at both ends, with inner line breaks kept. The subject is the
// trimmed topic when it is not blank, otherwise built from the draft's first non-blank line. A
// blank draft or a disabled composer yields nothing, and canSend agrees with that.
TEST(SupportPageRules, ComposerSendsTrimmedTextWithTopicOrSubject) {
    const QString longLine = QString(50, u'ы');
    struct Row {
        const char* name;
        bool enabled;
        QString draft;
        QString topic;
        std::optional<P::OutgoingMessage> outgoing;
    } rows[] = {
        {"one word between blanks", true, "  привет \n", "", P::OutgoingMessage{"привет", "привет"}},
        {"with a topic", true, "Не списались деньги", "Оплата", P::OutgoingMessage{"Не списались деньги", "Оплата"}},
        {"topic of blanks", true, "Вопрос", " \n", P::OutgoingMessage{"Вопрос", "Вопрос"}},
        {"topic trimmed", true, "Вопрос", " Конфиг ", P::OutgoingMessage{"Вопрос", "Конфиг"}},
        {"subject from the first line", true, "\n\nСтрока один\nСтрока два", "",
         P::OutgoingMessage{"Строка один\nСтрока два", "Строка один"}},
        {"long first line", true, longLine, "",
         P::OutgoingMessage{longLine, SupportChatBuilder::buildSubject(longLine)}},
        {"blank draft", true, " \n\t", "Оплата", std::nullopt},
        {"signed out", false, "привет", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(P::outgoingMessage(row.enabled, row.draft, row.topic), row.outgoing);
        EXPECT_EQ(P::canSend(row.enabled, row.draft), row.outgoing.has_value());
    }
    // A 50-character first line gives a 46-character subject, so buildSubject shortens long lines.
    EXPECT_EQ(P::outgoingMessage(true, longLine, "")->subject.size(), 46);
}

// The label is "Вы" for any sender other than "admin" in any case, so "bot" gets "Вы". Cyan
// colours go only to "user" in any case. Reports get 12 px text, line spacing 2 and width 360
// instead of 14, 1 and 318. Support's reports and groups are dimmer, and a user's report keeps the
// user colours.
TEST(SupportPageRules, BubbleLooks) {
    const QString report = "generated_at: 2024-05-06T10:00:00Z\nstatus: degraded\nreason: dns";
    const auto single = [](const QString& sender, const QString& body) {
        return SupportChatItem::message(msg("m", sender, body, at(0)));
    };
    const auto group = SupportChatItem::diagnosticGroup(
        "g", {msg("a", "user", report, at(0)), msg("b", "system", report, at(60))});
    struct Row {
        const char* name;
        SupportChatItem item;
        QString label;
        QColor background, border, body;
        int pixelSize, lineSpacing, maximumWidth;
        QString collapsed;  // the expand button's text while collapsed
    } rows[] = {
        {"user", single("user", "Привет"), "Вы", withOpacity(kivCyan(), 0.28), withOpacity(kivCyan(), 0.34), kivText(),
         14, 1, 318, "Показать полностью"},
        {"USER", single("USER", "Привет"), "Вы", withOpacity(kivCyan(), 0.28), withOpacity(kivCyan(), 0.34),
         kivText(), 14, 1, 318, "Показать полностью"},
        {"admin", single("admin", "Ответ"), "Поддержка", withOpacity(Qt::black, 0.3), withOpacity(Qt::white, 0.12),
         kivSubtext(), 14, 1, 318, "Показать полностью"},
        {"Admin", single("Admin", "Ответ"), "Поддержка", withOpacity(Qt::black, 0.3), withOpacity(Qt::white, 0.12),
         kivSubtext(), 14, 1, 318, "Показать полностью"},
        {"another sender", single("bot", "Ответ"), "Вы", withOpacity(Qt::black, 0.3), withOpacity(Qt::white, 0.12),
         kivSubtext(), 14, 1, 318, "Показать полностью"},
        {"report from support", single("admin", report), "Поддержка", withOpacity(Qt::black, 0.18),
         withOpacity(Qt::white, 0.1), withOpacity(kivText(), 0.82), 12, 2, 360, "Показать полностью"},
        {"report from the user", single("user", report), "Вы", withOpacity(kivCyan(), 0.28),
         withOpacity(kivCyan(), 0.34), kivText(), 12, 2, 360, "Показать полностью"},
        {"group, last from another sender", group, "Вы", withOpacity(Qt::black, 0.18), withOpacity(Qt::white, 0.1),
         withOpacity(kivText(), 0.82), 12, 2, 360, "Показать отчеты"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto look = P::bubbleLook(row.item);
        EXPECT_EQ(look.senderLabel, row.label);
        EXPECT_EQ(look.background, row.background);
        EXPECT_EQ(look.border, row.border);
        EXPECT_EQ(look.body, row.body);
        EXPECT_EQ(look.bodyPixelSize, row.pixelSize);
        EXPECT_EQ(look.bodyLineSpacing, row.lineSpacing);
        EXPECT_EQ(look.maximumWidth, row.maximumWidth);
        EXPECT_EQ(P::expandLabel(row.item, false), row.collapsed);
        EXPECT_EQ(P::expandLabel(row.item, true), "Скрыть");
    }
}

// Corners have radius 16, except the bottom corner on the sender's side, which has radius 5. For a
// width of 100 the top edge runs from 16 to 100 − 16 = 84.
TEST(SupportPageRules, BubbleOutlineHasTheSmallCornerOnTheSendersSide) {
    EXPECT_EQ(P::bubblePath(100, 40, true),
              "M 16 0 L 84 0 A 16 16 0 0 1 100 16 L 100 35 A 5 5 0 0 1 95 40 L 16 40 A 16 16 0 0 1 0 24 "
              "L 0 16 A 16 16 0 0 1 16 0 Z");
    // With a width of 20 the top edge goes from 16 back to 20 − 16 = 4, because radii are not
    // reduced to fit.
    EXPECT_EQ(P::bubblePath(100, 40, false),
              "M 16 0 L 84 0 A 16 16 0 0 1 100 16 L 100 24 A 16 16 0 0 1 84 40 L 5 40 A 5 5 0 0 1 0 35 "
              "L 0 16 A 16 16 0 0 1 16 0 Z");
    // Radii are kept whatever the size.
    EXPECT_TRUE(P::bubblePath(20, 10, false).startsWith("M 16 0 L 4 0 A 16 16 0 0 1 20 16 "));
}

}  // namespace
