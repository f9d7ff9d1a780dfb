/*
 * Tests ViewHarness, which loads a QML file from resources with initial and context properties,
 * shows its root in a window, reads rendered pixels, finds objects by name, sends mouse and key
 * input, and waits for conditions. The HarnessTest fixture loads the probe view once per test, and
 * its probe helper reads the counters the view keeps on its root. The last two tests cover
 * qmlwarnings, the check that decides which log messages fail a GUI test.
 */
#include "QmlWarnings.h"
#include "ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The probe view: two swatches, a row of repeated tiles, a text field and counters on its root.
const QUrl kProbe(QStringLiteral("qrc:/views-test/HarnessProbe.qml"));

// The probe view, loaded with its required caption and the greeting it reads from its
// context.
class HarnessTest : public ::testing::Test {
protected:
    // The context property is set before load, so the view's bindings see the greeting when they
    // are first evaluated.
    void SetUp() override {
        harness.setContextProperty(QStringLiteral("greeting"), QStringLiteral("мир"));
        ASSERT_TRUE(harness.load(kProbe, {{QStringLiteral("caption"), QStringLiteral("Привет")}}))
            << harness.errors().toStdString();
    }
    // Reads an integer property of the root item, such as the click count the probe view keeps.
    int probe(const char* name) const { return harness.root()->property(name).toInt(); }

    ViewHarness harness;
};

TEST(ViewHarnessLoad, ReportsWhyAViewDoesNotLoad) {
    struct Case {
        const char* what;
        QUrl url;
        QVariantMap properties;
        const char* errorFragment;
    };
    const Case cases[] = {
        {"missing file", QUrl(QStringLiteral("qrc:/views-test/Missing.qml")), {}, "Missing.qml"},
        {"unknown type", QUrl(QStringLiteral("qrc:/views-test/UnknownType.qml")), {}, "Rectangel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewHarness harness;
        // A failed load leaves no root item and explains itself in errors().
        EXPECT_FALSE(harness.load(c.url, c.properties));
        EXPECT_EQ(harness.root(), nullptr);
        EXPECT_TRUE(harness.errors().contains(QLatin1String(c.errorFragment)))
            << harness.errors().toStdString();
    }
}

TEST_F(HarnessTest, ShowsAnItemInAWindowOfItsSize) {
    ASSERT_NE(harness.window(), nullptr);
    // The window takes the root item's own size of 200 by 120.
    EXPECT_EQ(harness.window()->size(), QSize(200, 120));
    EXPECT_TRUE(harness.window()->isExposed());
    // The grab is in device pixels, so at a ratio of 2 it measures 400 by 240.
    EXPECT_EQ(harness.grab().size(), QSize(200, 120) * harness.window()->devicePixelRatio());
}

TEST_F(HarnessTest, ReadsRenderedPixelsAtPointsAndItems) {
    struct Case {
        QPointF point;
        QColor colour;
    };
    const Case points[] = {
        {{5, 5}, QColor("#d03020")},    {{99, 39}, QColor("#d03020")},
        {{100, 0}, QColor("#2060d0")},  {{195, 35}, QColor("#2060d0")},
        {{10, 50}, QColor("#000000")},  {{30, 50}, QColor("#00ff00")},
        {{45, 55}, QColor("#ffffff")},
    };
    for (const Case& c : points) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(harness.pixelAt(c.point).name(), c.colour.name());
    }
    EXPECT_EQ(harness.pixelAt(QStringLiteral("blueSwatch")).name(), QColor("#2060d0").name());
    // The point is in the named item's own coordinates, here 1 pixel in from tile1's corner.
    EXPECT_EQ(harness.pixelAt(QStringLiteral("tile1"), QPointF(1, 1)).name(), QColor("#00ff00").name());
    // Pixels run from 0 to 199, so x = 200 falls just outside the window and gives an invalid
    // colour.
    EXPECT_FALSE(harness.pixelAt(QPointF(200, 0)).isValid());
    // An unknown name gives an invalid colour, not black.
    EXPECT_FALSE(harness.pixelAt(QStringLiteral("nothing")).isValid());
}

TEST_F(HarnessTest, FindsObjectsByNameInTheObjectAndVisualTrees) {
    // The caption text joins the required caption with the context greeting, separated by a space.
    EXPECT_EQ(harness.property(QStringLiteral("captionText"), "text").toString(),
              QStringLiteral("Привет мир"));
    // Repeater delegates are children of the row only in the visual tree.
    ASSERT_NE(harness.findItem(QStringLiteral("tile1")), nullptr);
    // x is relative to the row, not to the window.
    EXPECT_EQ(harness.findItem(QStringLiteral("tile1"))->x(), 20);
    EXPECT_EQ(harness.find(QStringLiteral("nothing")), nullptr);
    EXPECT_FALSE(harness.property(QStringLiteral("nothing"), "text").isValid());
}

TEST_F(HarnessTest, ClicksReachTheItemUnderThePoint) {
    ASSERT_TRUE(harness.click(QStringLiteral("blueSwatch")));
    EXPECT_EQ(probe("clicks"), 1);
    EXPECT_EQ(probe("lastButton"), Qt::LeftButton);

    // A point click carries the given button and modifiers through to the item under it.
    harness.click(QPointF(150, 20), Qt::RightButton, Qt::ShiftModifier);
    EXPECT_EQ(probe("clicks"), 2);
    EXPECT_EQ(probe("lastButton"), Qt::RightButton);
    EXPECT_EQ(probe("lastModifiers"), Qt::ShiftModifier);

    // Clicks on the red swatch are not counted.
    harness.click(QPointF(50, 20));  // the red swatch takes no clicks
    EXPECT_EQ(probe("clicks"), 2);
    // Clicking an unknown name reports failure instead of clicking anywhere.
    EXPECT_FALSE(harness.click(QStringLiteral("nothing")));
}

TEST_F(HarnessTest, KeysReachTheFocusedField) {
    // Clicking the field gives it active focus, which the typed keys then need.
    ASSERT_TRUE(harness.click(QStringLiteral("entry")));
    ASSERT_TRUE(harness.property(QStringLiteral("entry"), "activeFocus").toBool());
    harness.typeText(QStringLiteral("Привет, KIV"));
    // Backspace removes the last typed character.
    harness.pressKey(Qt::Key_Backspace);
    EXPECT_EQ(harness.property(QStringLiteral("entry"), "text").toString(), QStringLiteral("Привет, KI"));
    // Ctrl+A selects everything, and Delete then empties the field.
    harness.pressKey(Qt::Key_A, Qt::ControlModifier);
    harness.pressKey(Qt::Key_Delete);
    EXPECT_EQ(harness.property(QStringLiteral("entry"), "text").toString(), QString());
    harness.pressKey(Qt::Key_Return);
    EXPECT_EQ(probe("accepted"), 1);
}

TEST_F(HarnessTest, WaitsForAConditionWithinItsTimeOut) {
    bool fired = false;
    QTimer::singleShot(20ms, [&fired] { fired = true; });
    EXPECT_TRUE(harness.waitUntil([&fired] { return fired; }));
    // With a 50 ms limit, a condition that never holds makes waitUntil return false instead of
    // hanging.
    EXPECT_FALSE(harness.waitUntil([] { return false; }, 50ms));
}

// A QML warning fails the test it is printed in, through the check of the GUI test main.
TEST(QmlWarningCheck, AViewsWarningFailsTheTest) {
    // The block passes only if it produces exactly one nonfatal failure whose message contains the
    // given text.
    EXPECT_NONFATAL_FAILURE(
        {
            ViewHarness harness;
            EXPECT_TRUE(harness.load(QUrl(QStringLiteral("qrc:/views-test/BindingLoop.qml"))));
        },
        "Binding loop detected");
}

// What counts as a QML warning: the engine's categories and messages placed in a view's
// file; not Qt's other warnings, and not a view's debug output.
TEST(QmlWarningCheck, TellsQmlWarningsFromOtherMessages) {
    // Each case pairs a log type, category, file and message with whether the check should count
    // it as a QML warning.
    struct Case {
        const char* what;
        QtMsgType type;
        const char* category;
        const char* file;
        const char* message;
        bool qml;
    } cases[] = {
        {"binding loop", QtWarningMsg, "default", "qrc:/qt/qml/KIV/Home/ServerPickerPanel.qml",
         "qrc:/qt/qml/KIV/Home/ServerPickerPanel.qml:30:5: QML ListView: Binding loop detected for property \"scrolls\"", true},
        {"reference error, no place", QtWarningMsg, "default", nullptr,
         "qrc:/qt/qml/KIV/Shell/MainWindowContent.qml:31: ReferenceError: appState is not defined", true},
        {"initial property", QtWarningMsg, "default", nullptr,
         "qrc:/shell-test/ContentHost.qml: Setting initial properties failed: TestStatePage does not have a property called helper", true},
        {"unknown place", QtWarningMsg, "default", nullptr, "<Unknown File>: QML Connections: no target", true},
        {"console.warn", QtWarningMsg, "qml", nullptr, "careful", true},
        {"script category", QtCriticalMsg, "js", nullptr, "broken", true},
        {"engine category", QtWarningMsg, "qt.qml.binding.removal", nullptr, "binding removed", true},
        {"component", QtWarningMsg, "default", nullptr, "QQmlComponent: Component is not ready", true},
        {"console.log", QtDebugMsg, "qml", nullptr, "hello", false},
        {"scene graph", QtWarningMsg, "default", nullptr, "Scenegraph already initialized, setBackend() request ignored", false},
        {"platform", QtWarningMsg, "default", nullptr, "This plugin does not support raise()", false},
        {"connect", QtWarningMsg, "qt.core.qobject.connect", nullptr, "QObject::connect: No such signal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The line and function are left empty; only the file and category vary between cases.
        const QMessageLogContext context(c.file, 0, nullptr, c.category);
        EXPECT_EQ(qmlwarnings::isQmlWarning(c.type, context, QString::fromUtf8(c.message)), c.qml);
    }
}

}  // namespace
