#include "ViewHarness.h"

#include <gtest/gtest.h>

// The QML modules and image formats the screens use beyond Qt Quick are installed and
// draw under the software renderer. (It draws no shader effects, so the shadow is only
// checked to load.)
TEST(ViewRuntime, ShapesSvgAndGraphicalEffectsAreAvailable) {
    ViewHarness harness;
    ASSERT_TRUE(harness.load(QUrl(QStringLiteral("qrc:/views-test/RuntimeModules.qml"))))
        << harness.errors().toStdString();
    EXPECT_EQ(harness.pixelAt(QStringLiteral("shape")).name(), QStringLiteral("#ff0000"));
    EXPECT_EQ(harness.pixelAt(QStringLiteral("svgImage")).name(), QStringLiteral("#0000ff"));
    EXPECT_NE(harness.find(QStringLiteral("shadow")), nullptr);
}
