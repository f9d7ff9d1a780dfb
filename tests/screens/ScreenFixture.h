#pragma once

// A screen over the real state object and helper model: the state object's services against
// the service emulator in-process, the helper model against the fake daemon, in a relocated
// test environment, shown through the view harness. Plus the checks the screen tests share:
// colours at points, texts that show whole, glyphs the font has.

#include "EventLoopWait.h"
#include "FakeHelperDaemon.h"
#include "FakeInstaller.h"
#include "ServiceEmulator.h"
#include "TaskRunner.h"
#include "TestEnvironment.h"
#include "ViewHarness.h"

#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/APIClient/HttpTransport.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Stores/KIVAppState.h"

#include <QNetworkReply>
#include <QQuickItem>
#include <QRawFont>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace screens {

struct Rgb {
    double r, g, b;  // 0...1
};

inline Rgb rgbOf(const QColor& c) {
    return {c.redF(), c.greenF(), c.blueF()};
}

// `top` at `opacity` over `bottom`, in 0...255.
inline QColor over(Rgb top, double opacity, const QColor& bottom) {
    auto mix = [opacity](double t, int b) { return int(std::lround(255 * (b / 255.0 + opacity * (t - b / 255.0)))); };
    return QColor(mix(top.r, bottom.red()), mix(top.g, bottom.green()), mix(top.b, bottom.blue()));
}

inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 2) {
    const bool ok = std::abs(actual.red() - expected.red()) <= tolerance &&
                    std::abs(actual.green() - expected.green()) <= tolerance &&
                    std::abs(actual.blue() - expected.blue()) <= tolerance;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " vs " << expected.name().toStdString();
}

inline bool isA(const QObject* object, const char* className) {
    return object->inherits(className) ||
           QString::fromLatin1(object->metaObject()->className()).startsWith(QLatin1String(className));
}

// Texts under `root` that do not show whole at the window's size: outside the window or the
// card they are on, cut off (elided, too many lines) or wider than their box. Only what is
// visible counts.
inline std::vector<std::string> clippedTexts(QQuickItem* root) {
    std::vector<std::string> found;
    const QRectF window(QPointF(0, 0), root->window()->size());
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!item->isVisible() || item->opacity() == 0) return;
        const bool isText = isA(item, "QQuickText") && !isA(item, "QQuickTextEdit");
        if (isText || isA(item, "QQuickTextEdit")) {
            const QString text = item->property("text").toString();
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            auto complain = [&](const char* what) {
                found.push_back(text.toStdString() + ": " + what);
            };
            if (!text.isEmpty()) {
                if (!window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box)) complain("outside the window");
                if (isText && item->property("truncated").toBool()) complain("cut off");
                if (item->property("contentWidth").toReal() > item->width() + 1) complain("wider than its box");
                for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
                    if (!isA(a, "GlassPanel")) continue;
                    const QRectF card = a->mapRectToScene(QRectF(0, 0, a->width(), a->height()));
                    if (!card.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box)) complain("outside its card");
                }
            }
        }
        for (QQuickItem* child : item->childItems()) visit(child);
    };
    visit(root);
    return found;
}

// The first item under `root` (itself included) with this objectName.
inline QQuickItem* findUnder(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* hit = findUnder(child, name)) return hit;
    }
    return nullptr;
}

inline QString textUnder(QQuickItem* root, const char* name) {
    QQuickItem* item = findUnder(root, QString::fromUtf8(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// Whether the item's font has a glyph for every character of its text.
inline ::testing::AssertionResult fontHasEveryGlyph(QQuickItem* item) {
    if (!item) return ::testing::AssertionFailure() << "no item";
    const QString text = item->property("text").toString();
    const QRawFont raw = QRawFont::fromFont(item->property("font").value<QFont>());
    for (const QChar c : text) {
        if (c.isSpace()) continue;
        if (!raw.supportsCharacter(c)) {
            return ::testing::AssertionFailure() << "no glyph for U+" << std::hex << int(c.unicode()) << " in "
                                                 << text.toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

// Some pixels of the item's box stand out from the others: something is drawn there.
inline bool hasInk(ViewHarness& harness, QQuickItem* item) {
    const QImage image = harness.grab();
    const QRect box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect()
                          .intersected(image.rect());
    int lo = 255, hi = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const int v = qGray(image.pixel(x, y));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return hi - lo > 60;
}

// The test clock's "now" (TestEnvironment), in seconds since 1970.
constexpr qint64 kNow = 1780315200;

inline std::string statusLine(bool up, quint64 rx = 0, quint64 tx = 0) {
    if (!up) {
        return "state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 "
               "latest_handshake=0 leak_protection=armed\n";
    }
    return "state=connected iface=utun7 endpoint=198.51.100.10:51820 socket_exists=true route_ok=true rx=" +
           std::to_string(rx) + " tx=" + std::to_string(tx) + " latest_handshake=" + std::to_string(kNow - 10) +
           " leak_protection=armed\n";
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.listen(0));
        env = test.environment(emulator.baseUrl());
    }

    void TearDown() override {
        // The views first; what they started (a last recovery check, a pick) ends while the
        // state object, the helper model and the emulator are still there.
        harness.reset();
        waitUntil([this] { return !(helper && helper->isBusy()) && !(state && state->isVpnBusy()); });
        waitForQuiet();
        state.reset();
        helper.reset();
        KIVHelperClient::exchangePool()->waitForDone();
        daemon.reset();
        waitUntil(networkIsQuiet);
    }

    // The daemon answers "status" with the tunnel as `tunnelUp` says and every command with
    // "ok"; "up…" brings the tunnel up and "down…" takes it down.
    FakeReply answer(const std::string& line) {
        if (line == "status") return FakeReply{statusLine(tunnelUp, rx, tx)};
        if (line.rfind("up", 0) == 0) tunnelUp = true;
        if (line.rfind("down", 0) == 0) tunnelUp = false;
        return FakeReply{"ok\n"};
    }

    // The state object and the helper model of the environment as it stands now, both handed
    // to the views as testState and testHelper.
    void build() {
        factory = std::make_unique<KIVServiceFactory>(env);
        daemon = std::make_unique<FakeHelperDaemon>(env.locations.helperSocket.toStdString(),
                                                    [this](const std::string& line) { return answer(line); });
        helper = factory->helperModel(installer);
        state = std::make_unique<KIVAppState>(*factory);
        harness->setContextProperty(QStringLiteral("testState"), state.get());
        harness->setContextProperty(QStringLiteral("testHelper"), helper.get());
    }

    // Signed in with the seed account and started: locations listed, a profile prepared.
    void startSignedIn() {
        AuthSession session;
        session.user = KIVUser{QStringLiteral("usr_demo_0001"), QStringLiteral("demo@kiv.example"), QStringLiteral("active")};
        session.accessToken = emulator.mintSession(86400).accessToken;
        session.expiresAt = test.clock->now().addSecs(86400).toString(Qt::ISODate);
        KIVServiceFactory(env).sessionStore().saveSession(session);
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_FALSE(state->locations().isEmpty());
    }

    QString text(const char* objectName) const {
        return harness->property(QString::fromUtf8(objectName), "text").toString();
    }
    QQuickItem* item(const char* objectName) const { return harness->findItem(QString::fromUtf8(objectName)); }

    kivemu::ServiceEmulator emulator;
    TestEnvironment test;
    KIVAppEnvironment env;
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::atomic<bool> tunnelUp{false};
    std::atomic<quint64> rx{0};
    std::atomic<quint64> tx{0};
    std::unique_ptr<KIVServiceFactory> factory;
    std::unique_ptr<FakeHelperDaemon> daemon;
    std::unique_ptr<KIVHelperModel> helper;
    std::unique_ptr<KIVAppState> state;
    std::unique_ptr<ViewHarness> harness = std::make_unique<ViewHarness>();
};

}  // namespace screens
