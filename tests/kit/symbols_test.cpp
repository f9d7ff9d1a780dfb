#include "Views/Kit/KIVSymbols.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// Every symbol the screens, the sidebar, the settings page, the support page and the status
// item name; "sparkles" is ours for the several small stars of automatic server choice.
const char* const kScreenSymbols[] = {
    "app.badge", "arrow.clockwise", "arrow.down", "arrow.down.circle.fill",
    "arrow.triangle.2.circlepath", "arrow.up", "arrow.uturn.backward.circle.fill",
    "character.bubble", "checkmark.circle.fill", "checkmark.seal.fill", "checkmark.shield",
    "checkmark.shield.fill", "chevron.down", "chevron.left", "chevron.right", "circle", "cpu",
    "creditcard.fill", "curlybraces", "desktopcomputer", "doc.badge.gearshape",
    "doc.text.magnifyingglass", "exclamationmark.triangle.fill",
    "gauge.with.dots.needle.33percent", "gearshape", "globe.europe.africa", "hammer",
    "hourglass", "house", "lock.shield", "mappin.and.ellipse", "message", "network", "number",
    "paperplane.fill", "person", "person.crop.circle", "point.3.connected.trianglepath.dotted",
    "power", "rectangle.portrait.and.arrow.right", "server.rack", "shield.lefthalf.filled",
    "sparkles", "stethoscope", "touchid", "tray", "xmark", "xmark.shield",
};

// How much of the square the drawing covers, and whether every covered pixel is the tint.
struct Coverage {
    double fraction = 0;
    bool onlyTint = true;
};

Coverage coverageOf(const QImage& image, const QColor& tint) {
    Coverage result;
    qint64 covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) continue;
            ++covered;
            // Only fully covered pixels keep the exact colour; edges are premultiplied.
            if (pixel.alpha() == 255 && pixel.rgb() != tint.rgb()) result.onlyTint = false;
        }
    }
    result.fraction = double(covered) / (image.width() * image.height());
    return result;
}

class SymbolsTest : public ::testing::Test {
protected:
    void SetUp() override { KIVSymbols::ensureIconTheme(); }
};

// Each name is in the table and draws something, in the tint only.
TEST_F(SymbolsTest, EveryScreenSymbolDrawsInItsTint) {
    const QColor tint(0x22, 0xd3, 0xee);
    for (const char* name : kScreenSymbols) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(KIVSymbols::contains(QLatin1String(name)));
        const QImage image = KIVSymbols::image(QLatin1String(name), 32, tint);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(32, 32));
        const Coverage coverage = coverageOf(image, tint);
        EXPECT_GT(coverage.fraction, 0.03);
        EXPECT_LT(coverage.fraction, 0.95);
        EXPECT_TRUE(coverage.onlyTint);
    }
    EXPECT_EQ(KIVSymbols::names().size(), qsizetype(std::size(kScreenSymbols)));
}

TEST_F(SymbolsTest, UnknownNamesDrawNothing) {
    for (const char* name : {"", "no.such.symbol", "Hourglass", "view-refresh-symbolic"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(KIVSymbols::contains(QLatin1String(name)));
        EXPECT_TRUE(KIVSymbols::image(QLatin1String(name), 32).isNull());
    }
    EXPECT_TRUE(KIVSymbols::image(QStringLiteral("hourglass"), 0).isNull());
}

// Our filled drawings are cut out where they are white: the check of the filled shield shows
// what lies beneath, the shield around it is covered.
TEST_F(SymbolsTest, FilledDrawingsAreCutOut) {
    const QImage image = KIVSymbols::image(QStringLiteral("checkmark.shield.fill"), 48, Qt::white);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(24, 10).alpha(), 255);  // the shield's top
    EXPECT_EQ(image.pixelColor(22, 29).alpha(), 0);    // the check's corner
}

// The provider serves image://symbol/<name>?tint=AARRGGBB at the requested size.
TEST_F(SymbolsTest, ProviderServesTheNamedSymbolInItsTint) {
    const QUrl url = KIVSymbols::source(QStringLiteral("hourglass"), QColor(0x22, 0xd3, 0xee));
    EXPECT_EQ(url.toString(), QStringLiteral("image://symbol/hourglass?tint=ff22d3ee"));

    KIVSymbolImageProvider provider;
    QSize size;
    const QImage image = provider.requestImage(QStringLiteral("hourglass?tint=ff22d3ee"), &size, QSize(20, 20));
    EXPECT_EQ(size, QSize(20, 20));
    EXPECT_TRUE(coverageOf(image, QColor(0x22, 0xd3, 0xee)).onlyTint);
    EXPECT_GT(coverageOf(image, QColor(0x22, 0xd3, 0xee)).fraction, 0.03);

    EXPECT_EQ(provider.requestImage(QStringLiteral("xmark"), &size, QSize()).size(), QSize(32, 32));
    EXPECT_TRUE(provider.requestImage(QStringLiteral("no.such.symbol"), &size, QSize(20, 20)).isNull());
}

// The language row's glyph is a speech bubble with a character in it, drawn as our other
// glyphs are: its outline and tail, the letter's apex and bar covered; the ring between
// outline and letter, the letter's inside below its bar and the ground outside open.
TEST_F(SymbolsTest, TheLanguageGlyphIsABubbleWithACharacter) {
    const QImage image = KIVSymbols::image(QStringLiteral("character.bubble"), 48, Qt::white);
    ASSERT_FALSE(image.isNull());
    struct Point {
        const char* what;
        int x, y;
        bool covered;
    } points[] = {
        {"outline, left", 5, 22, true},
        {"outline, top", 24, 6, true},
        {"outline, right", 43, 22, true},
        {"tail", 10, 38, true},
        {"letter's apex", 24, 13, true},
        {"letter's bar", 24, 24, true},
        {"between outline and letter", 11, 22, false},
        {"inside the letter, below its bar", 24, 29, false},
        {"outside, under the bubble", 4, 38, false},
        {"outside, top corner", 3, 3, false},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.what);
        const int alpha = image.pixelColor(p.x, p.y).alpha();
        if (p.covered) {
            EXPECT_GT(alpha, 200);
        } else {
            EXPECT_EQ(alpha, 0);
        }
    }
}

}  // namespace
