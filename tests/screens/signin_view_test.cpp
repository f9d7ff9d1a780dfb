// The sign-in screen, drawn offscreen at the smallest window over the real state object.
#include "ScreenFixture.h"

#include "Views/Kit/KIVTheme.h"

#include <QQuickWindow>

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

}  // namespace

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
    // The logo keeps its 86 × 86 frame even while the picture is missing.
    QQuickItem* logo = item("signInLogo");
    EXPECT_EQ(logo->width(), 86);
    EXPECT_EQ(logo->height(), 86);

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
