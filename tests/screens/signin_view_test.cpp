// The sign-in screen, drawn offscreen at the smallest window over the real state object.
#include "ManualAnimationClock.h"
#include "ScreenFixture.h"

#include "Views/Kit/KIVTheme.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQuickWindow>
#include <QUrlQuery>

using namespace screens;

namespace {

const QUrl kSignInScreen(QStringLiteral("qrc:/screens-test/SignInScreen.qml"));

class SignInScreenTest : public ScreenTest {
protected:
    void load() {
        build();
        ASSERT_TRUE(harness->load(kSignInScreen)) << harness->errors().toStdString();
    }
    bool shown(const char* objectName) const {
        QQuickItem* it = item(objectName);
        return it && it->isVisible();
    }
    bool enabled(const char* objectName) const { return harness->property(QString::fromUtf8(objectName), "enabled").toBool(); }
};

// Signed out and idle: the logo's frame, the name and tag, the card with its title, subtitle,
// sign-in button and register row, all Russian (but the brand), drawn, on the window's
// backdrop and the card's tinted glass, and nothing cut off at the smallest window.
TEST_F(SignInScreenTest, IdleAtTheSmallestWindow) {
    load();
    EXPECT_EQ(text("signInTitle"), QStringLiteral("Вход в KIV"));
    EXPECT_EQ(text("signInSubtitle"), QStringLiteral("Продолжите в браузере."));
    EXPECT_EQ(text("signInButton"), QStringLiteral("Войти через сайт"));
    EXPECT_EQ(text("registerButton"), QStringLiteral("Зарегистрироваться"));
    EXPECT_TRUE(shown("signInButton"));
    EXPECT_TRUE(shown("registerRow"));
    EXPECT_FALSE(shown("waitingView"));
    EXPECT_FALSE(shown("signInError"));
    EXPECT_TRUE(enabled("signInButton"));
    EXPECT_TRUE(enabled("registerButton"));
    for (const char* name : {"signInTitle", "signInSubtitle", "signInBrand"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fontHasEveryGlyph(item(name)));
        EXPECT_TRUE(hasInk(*harness, item(name)));
    }
    // The logo in its 86 × 86 frame: the shield's light accent inside it, the tile's corners
    // rounded off to the backdrop.
    QQuickItem* logo = item("signInLogo");
    EXPECT_EQ(logo->width(), 86);
    EXPECT_EQ(logo->height(), 86);
    const QColor shield = harness->pixelAt(logo->mapToScene(QPointF(43, 22)));
    EXPECT_GT(shield.green(), 170) << shield.name().toStdString();
    EXPECT_GT(shield.blue(), 170) << shield.name().toStdString();
    EXPECT_LT(shield.red(), 140) << shield.name().toStdString();
    const QColor corner = harness->pixelAt(logo->mapToScene(QPointF(1, 1)));
    EXPECT_LT(corner.green(), 60) << corner.name().toStdString();

    // The buttons: label frames of 52 (and 36 while waiting) inside the style's 8 + 8.
    EXPECT_EQ(item("signInButton")->height(), 68);
    EXPECT_EQ(item("cancelSignInButton")->height(), 52);

    // The window's ground at its top-leading corner: the background colour under the
    // backdrop's faint accent.
    const Rgb cyan = rgbOf(KIVTheme::kivCyan());
    EXPECT_TRUE(near(harness->pixelAt(QPointF(1, 1)), over(cyan, 0.06, KIVTheme::kivBackground()), 3));
    // The card: the strong panel colour at 0.7 over whatever lies beneath.
    QQuickItem* card = item("signInCard");
    const QPointF inside(8, card->height() / 2);
    card->setOpacity(0);
    const QColor ground = harness->pixelAt(card->mapToScene(inside));
    card->setOpacity(1);
    EXPECT_TRUE(near(harness->pixelAt(card->mapToScene(inside)), over(rgbOf(KIVTheme::kivPanelStrong()), 0.7, ground)));
    // The prominent button: the accent at 0.96.
    QQuickItem* button = item("signInButton");
    EXPECT_TRUE(near(harness->pixelAt(button->mapToScene(QPointF(6, button->height() / 2))),
                     over(cyan, 0.96, harness->pixelAt(card->mapToScene(inside)))));

    const auto clipped = clippedTexts(harness->window()->contentItem());
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

class SignInFlowTest : public SignInScreenTest {
protected:
    void SetUp() override {
        SignInScreenTest::SetUp();
        // The emulator dates the sessions it issues by the real clock.
        test.clock->set(QDateTime::currentDateTimeUtc());
        emulator.setAutoApprove(true);
    }
    void TearDown() override {
        test.webAuth->setOnShown({});
        SignInScreenTest::TearDown();
        delete network;
    }

    // The application signed out and started, its sign-in screen shown.
    void loadSignedOut() {
        load();
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_FALSE(state->session());
    }

    // The scripted browser loads each page it shows from the emulator, which approves at
    // once, and finishes with the callback the page redirects to.
    void answerPagesThroughTheEmulator() {
        network = new QNetworkAccessManager;
        test.webAuth->setOnShown([this](const QUrl& page) {
            QNetworkRequest request(page);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply* reply = network->get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
                reply->deleteLater();
                test.webAuth->finishWithURL(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
            });
        });
    }

    QString shownMode(qsizetype index) const {
        return QUrlQuery(test.webAuth->shown().at(index).url).queryItemValue(QStringLiteral("mode"));
    }
    QString status() const { return state->statusMessage().value_or(QStringLiteral("<none>")); }

    // The register row whole: its area opens with the faces, but the layout takes the area's
    // last height only at its next polish, which on a loaded machine comes after the fades.
    bool registerRowOpen() const {
        QQuickItem* area = item("registerArea");
        QQuickItem* row = item("registerRow");
        return area && row && area->height() >= row->y() + row->height();
    }

    // The two faces, once the leaving one has gone and the register row is whole again.
    void expectIdle(bool enabledButtons) {
        ASSERT_TRUE(harness->waitUntil([this] { return !shown("waitingView") && registerRowOpen(); }));
        EXPECT_EQ(text("signInTitle"), QStringLiteral("Вход в KIV"));
        EXPECT_EQ(text("signInSubtitle"), QStringLiteral("Продолжите в браузере."));
        EXPECT_TRUE(shown("signInButton"));
        EXPECT_TRUE(shown("registerRow"));
        EXPECT_FALSE(shown("waitingView"));
        EXPECT_EQ(enabled("signInButton"), enabledButtons);
        EXPECT_EQ(enabled("registerButton"), enabledButtons);
    }
    void expectWaiting(bool enabledCancel) {
        ASSERT_TRUE(harness->waitUntil([this] { return !shown("signInButton") && !shown("registerRow"); }));
        EXPECT_EQ(text("signInTitle"), QStringLiteral("Подтвердите вход"));
        EXPECT_EQ(text("signInSubtitle"), QStringLiteral("Окно KIV ожидает разрешение на сайте."));
        EXPECT_FALSE(shown("signInButton"));
        EXPECT_FALSE(shown("registerRow"));
        EXPECT_TRUE(shown("waitingView"));
        EXPECT_TRUE(shown("waitingSpinner"));
        EXPECT_EQ(text("waitingText"), QStringLiteral("Ждем подтверждение в браузере"));
        EXPECT_EQ(enabled("cancelSignInButton"), enabledCancel);
    }

    QNetworkAccessManager* network = nullptr;
};

// The sign-in button opens the service's page through the browser layer and the screen waits;
// the cancel button ends the wait. The register link and the Return key start it too.
TEST_F(SignInFlowTest, ButtonsStartTheBrowserSignInAndCancelEndsIt) {
    loadSignedOut();
    expectIdle(true);

    ASSERT_TRUE(harness->click(QStringLiteral("signInButton")));
    ASSERT_TRUE(harness->waitUntil([this] { return test.webAuth->isWaiting(); }));
    ASSERT_EQ(test.webAuth->shown().size(), 1);
    EXPECT_EQ(shownMode(0), QStringLiteral("login"));
    EXPECT_EQ(status(), QStringLiteral("Ожидаем подтверждение входа на сайте."));
    expectWaiting(true);
    for (const char* name : {"signInTitle", "signInSubtitle", "waitingText"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fontHasEveryGlyph(item(name)));
    }
    const auto clipped = clippedTexts(harness->window()->contentItem());
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);

    ASSERT_TRUE(harness->click(QStringLiteral("cancelSignInButton")));
    EXPECT_FALSE(test.webAuth->isWaiting());
    EXPECT_GE(test.webAuth->cancelCount(), 1);
    EXPECT_EQ(status(), QStringLiteral("Вход через сайт отменен."));
    expectIdle(true);
    EXPECT_FALSE(shown("signInError"));

    ASSERT_TRUE(harness->click(QStringLiteral("registerButton")));
    ASSERT_TRUE(harness->waitUntil([this] { return test.webAuth->isWaiting(); }));
    ASSERT_EQ(test.webAuth->shown().size(), 2);
    EXPECT_EQ(shownMode(1), QStringLiteral("register"));
    EXPECT_EQ(status(), QStringLiteral("Ожидаем завершение регистрации на сайте."));
    expectWaiting(true);
    ASSERT_TRUE(harness->click(QStringLiteral("cancelSignInButton")));
    expectIdle(true);

    harness->pressKey(Qt::Key_Return);
    ASSERT_TRUE(harness->waitUntil([this] { return test.webAuth->isWaiting(); }));
    ASSERT_EQ(test.webAuth->shown().size(), 3);
    EXPECT_EQ(shownMode(2), QStringLiteral("login"));
    expectWaiting(true);
    ASSERT_TRUE(harness->click(QStringLiteral("cancelSignInButton")));
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

// The faces change with the card's spring both ways: the coming face fades in (the waiting
// view also grows from 0.98), the leaving one fades out (the waiting view shrinking to 0.98)
// and then goes, and the card's height follows, on one clock.
TEST_F(SignInFlowTest, FacesChangeWithTheSpringBothWays) {
    loadSignedOut();
    ManualAnimationClock clock;
    // The animations the last change started take their first steps once the loop turns;
    // then the clock moves them, and a frame lays out what they changed.
    const auto advance = [&](std::chrono::milliseconds step) {
        drainEvents();
        clock.advance(step);
        harness->grab();
    };
    const auto opacity = [this](const char* name) { return item(name)->opacity(); };
    const auto scale = [this](const char* name) { return item(name)->scale(); };
    const auto height = [this](const char* name) { return item(name)->height(); };
    const auto between = [](qreal value, qreal a, qreal b) {
        return value > std::min(a, b) + 1e-3 && value < std::max(a, b) - 1e-3;
    };
    advance(0ms);
    ASSERT_TRUE(item("faceArea"));
    const qreal idleCard = height("signInCard");
    EXPECT_EQ(height("faceArea"), 68);

    ASSERT_TRUE(harness->click(QStringLiteral("signInButton")));
    ASSERT_TRUE(harness->waitUntil([this] { return test.webAuth->isWaiting(); }));
    advance(0ms);
    EXPECT_TRUE(shown("waitingView"));
    EXPECT_TRUE(shown("signInButton"));
    EXPECT_TRUE(shown("registerRow"));
    advance(60ms);
    EXPECT_TRUE(between(opacity("waitingView"), 0, 1)) << opacity("waitingView");
    EXPECT_TRUE(between(scale("waitingView"), 0.98, 1)) << scale("waitingView");
    EXPECT_TRUE(between(opacity("signInButton"), 0, 1)) << opacity("signInButton");
    EXPECT_TRUE(between(opacity("registerRow"), 0, 1)) << opacity("registerRow");
    EXPECT_TRUE(between(height("faceArea"), 68, 114)) << height("faceArea");
    advance(400ms);
    EXPECT_EQ(opacity("waitingView"), 1);
    EXPECT_EQ(scale("waitingView"), 1);
    EXPECT_FALSE(shown("signInButton"));
    EXPECT_FALSE(shown("registerRow"));
    EXPECT_EQ(height("faceArea"), 114);
    const qreal waitingCard = height("signInCard");
    EXPECT_NE(waitingCard, idleCard);

    ASSERT_TRUE(harness->click(QStringLiteral("cancelSignInButton")));
    ASSERT_FALSE(test.webAuth->isWaiting());
    advance(60ms);
    EXPECT_TRUE(shown("waitingView"));
    EXPECT_TRUE(between(opacity("waitingView"), 0, 1)) << opacity("waitingView");
    EXPECT_TRUE(between(scale("waitingView"), 0.98, 1)) << scale("waitingView");
    EXPECT_TRUE(between(opacity("signInButton"), 0, 1)) << opacity("signInButton");
    EXPECT_TRUE(between(height("signInCard"), waitingCard, idleCard)) << height("signInCard");
    advance(400ms);
    EXPECT_FALSE(shown("waitingView"));
    EXPECT_EQ(opacity("signInButton"), 1);
    EXPECT_EQ(opacity("registerRow"), 1);
    EXPECT_EQ(height("signInCard"), idleCard);
    EXPECT_TRUE(harness->errors().isEmpty()) << harness->errors().toStdString();
}

// While the callback is exchanged the cancel button is disabled; once the browser part is over
// but the sign-in still completes, sign-in and register show disabled and Return does
// nothing.
TEST_F(SignInFlowTest, ButtonsAreDisabledWhileTheCallbackIsExchanged) {
    loadSignedOut();
    answerPagesThroughTheEmulator();
    kivemu::Fault exchange;
    exchange.path = "/v1/auth/token";
    exchange.hold = true;
    emulator.addFault(exchange);
    kivemu::Fault loading;
    loading.path = "/v1/locations";
    loading.hold = true;
    emulator.addFault(loading);

    ASSERT_TRUE(harness->click(QStringLiteral("signInButton")));
    ASSERT_TRUE(harness->waitUntil([this] { return state->isAuthBusy(); }));
    ASSERT_TRUE(state->isWaitingForWebAuth());
    expectWaiting(false);
    const int cancels = test.webAuth->cancelCount();
    ASSERT_TRUE(harness->click(QStringLiteral("cancelSignInButton")));
    EXPECT_EQ(test.webAuth->cancelCount(), cancels);
    EXPECT_TRUE(state->isAuthBusy());

    // The exchange ends; the sign-in's data refresh waits.
    ASSERT_TRUE(harness->waitUntil([this] { return emulator.releaseHeld("POST", "/v1/auth/token") == 1; }));
    ASSERT_TRUE(harness->waitUntil([this] { return !state->isWaitingForWebAuth(); }));
    ASSERT_TRUE(state->isAuthBusy());
    expectIdle(false);
    harness->pressKey(Qt::Key_Return);
    ASSERT_TRUE(harness->click(QStringLiteral("registerButton")));
    ASSERT_TRUE(harness->click(QStringLiteral("signInButton")));
    EXPECT_EQ(test.webAuth->shown().size(), 1);

    emulator.clearFaults();
    ASSERT_TRUE(harness->waitUntil([this] { return emulator.releaseHeld() >= 1 || !state->isAuthBusy(); }));
    ASSERT_TRUE(harness->waitUntil([this] { return !state->isAuthBusy(); }));
    EXPECT_TRUE(state->isAuthenticated());
    expectIdle(true);
}

// A failed sign-in shows its text verbatim under the card's buttons, in the error colour,
// selectable; starting again clears it.
TEST_F(SignInFlowTest, TheErrorShowsUnderTheCard) {
    loadSignedOut();
    state->requestHandleDeepLink(QUrl(QStringLiteral("kiv://elsewhere/path")));
    ASSERT_TRUE(harness->waitUntil([this] { return state->authError().has_value(); }));
    ASSERT_TRUE(harness->waitUntil([this] { return shown("signInError"); }));
    EXPECT_EQ(text("signInError"), QStringLiteral("Неподдерживаемый auth callback."));
    EXPECT_TRUE(harness->property(QStringLiteral("signInError"), "selectByMouse").toBool());
    EXPECT_TRUE(harness->property(QStringLiteral("signInError"), "readOnly").toBool());
    EXPECT_EQ(harness->property(QStringLiteral("signInError"), "color").value<QColor>(),
              QColor::fromRgbF(1.0f, 0.42f, 0.42f));
    EXPECT_TRUE(fontHasEveryGlyph(item("signInError")));
    EXPECT_TRUE(hasInk(*harness, item("signInError")));
    const auto clipped = clippedTexts(harness->window()->contentItem());
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);

    ASSERT_TRUE(harness->click(QStringLiteral("signInButton")));
    ASSERT_TRUE(harness->waitUntil([this] { return test.webAuth->isWaiting(); }));
    EXPECT_FALSE(shown("signInError"));
    expectWaiting(true);
    ASSERT_TRUE(harness->click(QStringLiteral("cancelSignInButton")));
}

}  // namespace
