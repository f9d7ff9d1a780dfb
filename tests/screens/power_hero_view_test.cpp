// The power control's own animations stop while it cannot be seen and go on from where they
// stood when it can again.
#include "ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(PowerHeroView, OrbitAndSpinnerRunOnlyWhileSeen) {
    ViewHarness harness;
    ASSERT_TRUE(harness.load(QUrl(QStringLiteral("qrc:/screens-test/PowerHeroProbe.qml"))))
        << harness.errors().toStdString();
    QObject* turn = harness.find(QStringLiteral("powerOrbitTurn"));
    QObject* spinner = harness.find(QStringLiteral("powerSpinner"));
    QQuickItem* arc = harness.findItem(QStringLiteral("powerOrbit"));
    ASSERT_TRUE(turn && spinner && arc);
    const auto turning = [&] { return turn->property("running").toBool() && !turn->property("paused").toBool(); };

    ASSERT_TRUE(harness.waitUntil([&] { return turning() && arc->rotation() > 0; }));
    EXPECT_TRUE(spinner->property("running").toBool());

    harness.window()->hide();
    ASSERT_TRUE(harness.waitUntil([&] { return !turning(); }));
    EXPECT_FALSE(spinner->property("running").toBool());
    const qreal stoppedAt = arc->rotation();

    harness.window()->show();
    ASSERT_TRUE(harness.waitUntil([&] { return turning(); }));
    EXPECT_TRUE(spinner->property("running").toBool());
    // It goes on from where it stood, a few frames on at most (a turn started afresh would
    // be back near 0).
    const qreal moved = std::fmod(arc->rotation() - stoppedAt + 360, 360);
    EXPECT_LT(std::min(moved, 360 - moved), 60) << stoppedAt << " -> " << arc->rotation();
    EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().toStdString();
}
