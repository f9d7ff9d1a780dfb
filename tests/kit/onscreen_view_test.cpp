// Whether an area can be seen: its window shown, exposed and not minimised, the area visible
// and inside the window and every clipping ancestor.
#include "ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace {

class OnScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.load(QUrl(QStringLiteral("qrc:/kit-test/OnScreenProbe.qml"))))
            << harness.errors().toStdString();
    }
    bool shown(const char* name) const { return harness.property(QLatin1String(name), "shown").toBool(); }

    ViewHarness harness;
};

TEST_F(OnScreenTest, ShownWhileInsideItsViewport) {
    EXPECT_TRUE(shown("scrolledWatch"));
    EXPECT_TRUE(shown("freeWatch"));
    QQuickItem* viewport = harness.findItem(QStringLiteral("viewport"));
    ASSERT_NE(viewport, nullptr);

    const struct {
        qreal contentY;
        bool shown;
    } cases[] = {
        {0, true},
        {60, true},    // its last 10 rows still show
        {70, false},   // scrolled just past the top edge
        {300, false},
        {-100, false},  // pulled below the viewport's bottom edge
        {-40, true},
        {0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentY);
        viewport->setProperty("contentY", c.contentY);
        // A change of position reaches the watch with the window's next frame.
        EXPECT_TRUE(harness.waitUntil([&] { return shown("scrolledWatch") == c.shown; }));
        // The other one is not in the viewport and stays shown.
        EXPECT_TRUE(shown("freeWatch"));
    }
}

TEST_F(OnScreenTest, NotShownWhileHiddenOrOutsideTheWindow) {
    QQuickItem* free = harness.findItem(QStringLiteral("freeWatch"));
    ASSERT_NE(free, nullptr);
    free->setVisible(false);
    EXPECT_FALSE(shown("freeWatch"));
    free->setVisible(true);
    EXPECT_TRUE(shown("freeWatch"));
    free->setX(400);  // past the window's right edge
    EXPECT_FALSE(shown("freeWatch"));
    free->setX(290);  // partly inside
    EXPECT_TRUE(shown("freeWatch"));
}

// A window closed, minimised or shown again: nothing in it is shown while it cannot be seen.
TEST_F(OnScreenTest, FollowsItsWindow) {
    QQuickWindow* window = harness.window();
    window->hide();
    EXPECT_TRUE(harness.waitUntil([&] { return !shown("freeWatch") && !shown("scrolledWatch"); }));
    window->show();
    EXPECT_TRUE(harness.waitUntil([&] { return shown("freeWatch") && shown("scrolledWatch"); }));
    window->showMinimized();
    EXPECT_TRUE(harness.waitUntil([&] { return !shown("freeWatch"); }));
    window->showNormal();
    EXPECT_TRUE(harness.waitUntil([&] { return shown("freeWatch"); }));
}

}  // namespace
