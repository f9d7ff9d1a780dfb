#include "ViewHarness.h"

#include <QQuickItem>
#include <QRectF>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QUrl kProbe(QStringLiteral("qrc:/kit-test/KitProbe.qml"));

struct Rgb {
    double r, g, b;  // 0...1
};

// `top` at `opacity` over `bottom`, in 0...255.
QColor over(Rgb top, double opacity, Rgb bottom) {
    auto mix = [opacity](double t, double b) { return int(std::lround(255 * (b + opacity * (t - b)))); };
    return QColor(mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b));
}

// Rendered colours differ from exact blending by rounding (and dithering in gradients).
void expectNear(const QColor& actual, const QColor& expected, int tolerance = 2) {
    EXPECT_LE(std::abs(actual.red() - expected.red()), tolerance) << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_LE(std::abs(actual.green() - expected.green()), tolerance) << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_LE(std::abs(actual.blue() - expected.blue()), tolerance) << actual.name().toStdString() << " vs " << expected.name().toStdString();
}

const Rgb kBackground{0.008, 0.039, 0.043};
const Rgb kPanel{0.031, 0.098, 0.114};
const Rgb kPanelStrong{0.027, 0.067, 0.075};
const Rgb kCyan{0.133, 0.827, 0.933};

class KitViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.load(kProbe)) << harness.errors().toStdString();
    }
    QPointF inside(const QString& name, QPointF point) {
        QQuickItem* item = harness.findItem(name);
        return item ? item->mapToScene(point) : QPointF(-1, -1);
    }
    int behindClicks() const { return harness.root()->property("behindClicks").toInt(); }

    ViewHarness harness;
};

// The backdrop's ground at its top-leading corner is the background colour under the last
// layer's faint accent; at the top-trailing corner the accent glow lies over the gradient's
// middle colour.
TEST_F(KitViewTest, BackdropGroundAndGlow) {
    expectNear(harness.pixelAt(QPointF(1, 1)), over(kCyan, 0.06, kBackground), 3);
    // Top-trailing: the diagonal gradient is just past its middle colour (0.012, 0.071,
    // 0.082), under the glow's first colour (accent at 0.18).
    expectNear(harness.pixelAt(QPointF(698, 1)), over(kCyan, 0.18, {0.012, 0.069, 0.08}), 3);
    EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().toStdString();
}

// The cards' fills and each badge tone's capsule over the flat ground colour.
TEST_F(KitViewTest, CardsAndBadgesFillWithThePalette) {
    struct Case {
        const char* item;
        QPointF point;
        QColor expected;
    };
    const Case cases[] = {
        {"flatGround", {5, 515}, over(kBackground, 1, kBackground)},
        {"glassPanel", {6, 6}, over(kPanel, 0.62, kBackground)},
        {"tintedPanel", {6, 6}, over(kPanelStrong, 0.7, kBackground)},
        {"cleanPanel", {6, 6}, over(kPanel, 0.5, kBackground)},
        {"badge_good", {5, 0}, over(kCyan, 0.16, kBackground)},
        {"badge_warning", {5, 0}, over({1.0, 0.62, 0.18}, 0.15, kBackground)},
        {"badge_neutral", {5, 0}, over({1, 1, 1}, 0.08, kBackground)},
        {"badge_danger", {5, 0}, over({1.0, 0.22, 0.22}, 0.14, kBackground)},
        {"panelIcon", {21, 3}, over(kCyan, 0.13, kBackground)},
        {"picture", {15, 15}, QColor(0xd0, 0x30, 0x20)},
        {"missingPicture", {15, 15}, over(kBackground, 1, kBackground)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        QQuickItem* item = harness.findItem(QLatin1String(c.item));
        ASSERT_NE(item, nullptr);
        // Badges are read half way down their left end.
        const QPointF point = c.point.y() == 0 ? QPointF(c.point.x(), item->height() / 2) : c.point;
        expectNear(harness.pixelAt(item->mapToScene(point)), c.expected);
    }
    // The symbol is drawn in its tint and cut out where its check runs.
    expectNear(harness.pixelAt(inside(QStringLiteral("shieldSymbol"), {24, 10})), over(kCyan, 1, kBackground));
    expectNear(harness.pixelAt(inside(QStringLiteral("shieldSymbol"), {22, 29})), over(kBackground, 1, kBackground));
    EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().toStdString();
}

// The title row: title and subtitle at the leading edge, the trailing badge at the other.
TEST_F(KitViewTest, TitleBlockPutsTheTrailingViewAtTheEnd) {
    QQuickItem* block = harness.findItem(QStringLiteral("titleBlock"));
    QQuickItem* title = harness.findItem(QStringLiteral("pageTitle"));
    ASSERT_TRUE(block && title);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Настройки"));
    EXPECT_TRUE(harness.property(QStringLiteral("pageSubtitle"), "visible").toBool());
    const QRectF badge = block->childItems().last()->mapRectToItem(block, block->childItems().last()->boundingRect());
    EXPECT_NEAR(badge.right(), block->width(), 0.5);
    EXPECT_GT(badge.width(), 20);
}

// Clicks on a glow reach what lies beneath it.
TEST_F(KitViewTest, GlowsTakeNoClicks) {
    ASSERT_TRUE(harness.click(QStringLiteral("circuit")));
    EXPECT_EQ(behindClicks(), 1);
}

// The sheet opens centred at its fixed size, holds the input while open, and closes on its
// close button and on Escape.
TEST_F(KitViewTest, SheetIsModalAndClosesOnItsButtonAndEscape) {
    QObject* sheet = harness.find(QStringLiteral("sheet"));
    ASSERT_NE(sheet, nullptr);
    auto opened = [sheet] { return sheet->property("opened").toBool(); };
    auto closed = [sheet] { return !sheet->property("visible").toBool(); };

    for (const char* closer : {"button", "escape"}) {
        SCOPED_TRACE(closer);
        ASSERT_TRUE(harness.click(QStringLiteral("openSheet")));
        ASSERT_TRUE(harness.waitUntil(opened));
        EXPECT_EQ(sheet->property("width").toReal(), 460);
        EXPECT_EQ(sheet->property("height").toReal(), 620);
        EXPECT_EQ(harness.property(QStringLiteral("sheetTitle"), "text").toString(), QStringLiteral("Серверы"));
        QQuickItem* body = harness.findItem(QStringLiteral("sheetBody"));
        ASSERT_NE(body, nullptr);
        EXPECT_TRUE(body->isVisible());
        const QRectF area = body->parentItem()->mapRectToScene(body->parentItem()->boundingRect());
        EXPECT_NEAR(area.left(), (700 - 460) / 2 + 22, 0.5);

        // Outside the sheet nothing takes the click, and the sheet stays.
        const int before = behindClicks();
        harness.click(QPointF(5, 5));
        EXPECT_EQ(behindClicks(), before);
        EXPECT_TRUE(opened());

        if (QLatin1String(closer) == QLatin1String("button")) {
            ASSERT_TRUE(harness.click(QStringLiteral("sheetCloseButton")));
        } else {
            harness.pressKey(Qt::Key_Escape);
        }
        EXPECT_TRUE(harness.waitUntil(closed));
    }
    // Closed, the window takes clicks again.
    harness.click(QPointF(5, 5));
    EXPECT_EQ(behindClicks(), 1);
}

}  // namespace
