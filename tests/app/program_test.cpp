// The application as a program: its entry refuses an unusable service address before any
// window, one instance per user (a later launch shows the running one's window), the window
// with its menus and their shortcut hints, closing it with and without a status area, the
// update check's outcome from the sidebar, and the window coming forward after a link.
#include "Shell/KIVNativeMacApp.h"

#include "Services/HelperLink/KIVHelperClient.h"
#include "Services/SignIn/PKCEAuthService.h"
#include "Services/Storage/KIVSessionStore.h"

#include "Support/KIVSettingsWindow.h"

#include "Views/Kit/KIVTheme.h"

#include "EventLoopWait.h"
#include "FixedStatusArea.h"
#include "ScriptedHttpServer.h"
#include "ServiceEmulator.h"
#include "TestEnvironment.h"

#include <QAction>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// A user of this machine for the program's own processes: a home, the desktop's folders and
// a private runtime folder under one temporary folder, so nothing of the real user is touched.
struct ProgramUser {
    QTemporaryDir root;
    QString path(const QString& relative) const { return root.path() + u'/' + relative; }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* folder : {"home", "home/.config", "home/.local/share", "run"}) {
            QDir().mkpath(path(QLatin1String(folder)));
        }
        ::chmod(QFile::encodeName(path("run")).constData(), 0700);
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("home/.config"));
        env.insert("XDG_DATA_HOME", path("home/.local/share"));
        env.insert("XDG_RUNTIME_DIR", path("run"));
        env.insert("KIV_API_BASE_URL", "http://127.0.0.1:9");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("DISPLAY");
        return env;
    }
};

struct Finished {
    int code = -1;
    QByteArray errors;
};

Finished runProgram(const QProcessEnvironment& env, const QStringList& arguments = {}) {
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KIVNATIVEMAC_BIN), arguments);
    if (!program.waitForFinished(kivtest::hangLimitMsecs)) return {};
    return {program.exitCode(), program.readAllStandardError()};
}

TEST(Program, AnUnusableServiceAddressIsReportedBeforeAnyWindow) {
    ProgramUser user;
    QProcessEnvironment env = user.environment();
    for (const char* value : {"", "not a url", "127.0.0.1:9"}) {
        SCOPED_TRACE(value);
        env.insert("KIV_API_BASE_URL", QString::fromLatin1(value));
        const Finished run = runProgram(env);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.errors.contains("KIV_API_BASE_URL is set but is not a usable URL")) << run.errors.data();
        // Nothing was started: no desktop entry, no instance socket.
        EXPECT_FALSE(QFileInfo::exists(user.path("home/.local/share/applications/app.kiv.vpn.native.desktop")));
        EXPECT_FALSE(QFileInfo::exists(user.path("run/kiv-native")));
    }
}

// The application in this process, on its own relocated environment and the emulator.
class InProcessApp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(launch()); }

    // The application on its environment; signed in with the seed account when asked.
    void launch(bool signedIn = false) {
        ASSERT_TRUE(emulator.listen(0));
        env = test.environment(emulator.baseUrl());
        // The whole application with its window runs on real time and waits for events.
        env.scheduler = KIVScheduler::precise();
        // Where a later launch of the real program looks for this instance.
        QDir().mkpath(test.path("xdg-run"));
        ::chmod(QFile::encodeName(test.path("xdg-run")).constData(), 0700);
        env.locations.callbackSocketFolder = test.path("xdg-run/kiv-native");
        if (signedIn) {
            AuthSession session;
            session.user = KIVUser{QStringLiteral("usr_demo_0001"), QStringLiteral("demo@kiv.example"),
                                   QStringLiteral("active")};
            session.accessToken = emulator.mintSession(86400).accessToken;
            session.expiresAt = test.clock->now().addSecs(86400).toString(Qt::ISODate);
            KIVServiceFactory(env).sessionStore().saveSession(session);
        }
        auto receiver = KIVServiceFactory(env).callbackReceiver();
        ASSERT_EQ(receiver->listen(), CallbackURLReceiver::ListenResult::listening);
        auto fixedArea = std::make_unique<FixedStatusArea>(true);
        statusArea = fixedArea.get();
        app = std::make_unique<KIVNativeMacApp>(env, std::move(receiver), std::move(fixedArea));
        ASSERT_TRUE(app->loaded());
        window = app->delegate().mainAppWindow();
        // What the window's first frame held.
        firstFrame = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            QObject::disconnect(firstFrame);
            contentInFirstFrame = app->contentShown() || window->findChild<QObject*>(QStringLiteral("menuBar"));
            sawFirstFrame = true;
        }, Qt::DirectConnection);
        ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
        // The menus and the content come after the window's first frame.
        ASSERT_TRUE(waitUntil([&] { return app->contentShown(); }));
    }
    void TearDown() override {
        // The state object's flows live as long as the application; let its start end first.
        if (app) {
            EXPECT_TRUE(waitUntil([&] { return app->started(); }));
        }
        app.reset();
        // A status poll still in flight ends on the worker and posts its answer to the loop.
        KIVHelperClient::exchangePool()->waitForDone();
        drainEvents();
        // The images the window drew stay in Qt's image cache after it, their textures with
        // them, and would outlive the test: a window drops the cache's unused images, and
        // its next frame frees their textures.
        {
            QQuickWindow flush;
            flush.resize(1, 1);
            flush.releaseResources();
            flush.grabWindow();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QAction* action(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }
    QObject* object(const char* name) const {
        for (QObject* o : window->findChildren<QObject*>()) {
            if (o->objectName() == QLatin1String(name)) return o;
        }
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return qobject_cast<QQuickItem*>(object(name)); }
    // A click at the centre of a named item, as the platform delivers it.
    bool click(const char* name) {
        QQuickItem* target = item(name);
        if (!target || !target->isVisible()) return false;
        QTest::mouseClick(window, Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        return true;
    }

    kivemu::ServiceEmulator emulator;
    TestEnvironment test;
    KIVAppEnvironment env;
    std::unique_ptr<KIVNativeMacApp> app;
    FixedStatusArea* statusArea = nullptr;  // the application's
    QQuickWindow* window = nullptr;
    QMetaObject::Connection firstFrame;
    bool sawFirstFrame = false;
    bool contentInFirstFrame = false;
};

// The window's first frame is its ground alone: the menus and the content, and the start
// task after them, come once that frame is on the screen.
TEST_F(InProcessApp, TheContentFollowsTheWindowsFirstFrame) {
    ASSERT_TRUE(sawFirstFrame);
    EXPECT_FALSE(contentInFirstFrame);
    EXPECT_TRUE(app->contentShown());
    EXPECT_NE(window->findChild<QObject*>(QStringLiteral("menuBar")), nullptr);
    EXPECT_TRUE(waitUntil([&] { return app->started(); }));
}

TEST_F(InProcessApp, TheWindowItsMenusAndItsClosing) {
    EXPECT_EQ(window->title(), "KIV");
    // The content opens at 860 × 760 and goes down to 760 × 720; the menu bar is on top of
    // both.
    QQuickItem* menuBar = item("menuBar");
    ASSERT_TRUE(menuBar);
    EXPECT_EQ(menuBar->height(), 40);
    EXPECT_EQ(window->size(), QSize(860, 760 + 40));
    EXPECT_EQ(window->minimumSize(), QSize(760, 720 + 40));
    QQuickItem* content = item("contentView");
    ASSERT_TRUE(content);
    window->grabWindow();
    EXPECT_EQ(QSizeF(content->width(), content->height()), QSizeF(860, 760))
        << content->width() << " x " << content->height();
    EXPECT_EQ(content->mapToScene(QPointF(0, 0)), QPointF(0, 40));
    window->resize(window->minimumSize());
    EXPECT_TRUE(waitUntil([&] { return QSizeF(content->width(), content->height()) == QSizeF(760, 720); }))
        << content->width() << " x " << content->height();
    window->resize(860, 760 + 40);
    EXPECT_EQ(window->color(), QColor::fromRgbF(0.008f, 0.039f, 0.043f));
    if (QScreen* screen = window->screen()) {
        // Centred, give or take the frame the platform adds: a window larger than the test's
        // screen (800 × 800) is moved by its frame to keep its corner on the screen.
        const QPoint offset = window->geometry().center() - screen->availableGeometry().center();
        EXPECT_LE(std::abs(offset.x()), 8) << offset.x() << "," << offset.y();
        EXPECT_LE(std::abs(offset.y()), 8) << offset.x() << "," << offset.y();
    }

    struct Row {
        const char* name;
        const char* text;
        QKeySequence shortcut;
    } rows[] = {
        {"checkForUpdatesAction", "Check for Updates...", {}},
        {"settingsAction", "Settings...", QKeySequence("Ctrl+,")},
        {"quitAction", "Quit KIV", QKeySequence(QKeySequence::Quit)},
        {"refreshStatusAction", "Refresh Status", QKeySequence("Ctrl+R")},
        {"connectAction", "Connect", QKeySequence("Ctrl+K")},
        {"disconnectAction", "Disconnect", QKeySequence("Ctrl+D")},
    };
    for (const Row& row : rows) {
        QObject* item = nullptr;
        for (QObject* o : window->findChildren<QObject*>()) {
            if (o->objectName() == QLatin1String(row.name)) item = o;
        }
        ASSERT_TRUE(item) << row.name;
        EXPECT_EQ(item->property("text").toString(), row.text);
        const QVariant shortcut = item->property("shortcut");
        const QKeySequence sequence = shortcut.typeId() == QMetaType::QString
                                          ? QKeySequence(shortcut.toString())
                                          : shortcut.canConvert<int>() && shortcut.toInt() != 0
                                                ? QKeySequence(QKeySequence::StandardKey(shortcut.toInt()))
                                                : QKeySequence();
        EXPECT_EQ(sequence.toString(), row.shortcut.toString()) << row.name;
    }

    // The update check is offered once the updater has started (one turn after creation).
    QObject* check = nullptr;
    for (QObject* o : window->findChildren<QObject*>()) {
        if (o->objectName() == QLatin1String("checkForUpdatesAction")) check = o;
    }
    EXPECT_TRUE(waitUntil([&] { return check->property("enabled").toBool(); }));

    // Closing never ends the application: with a status area the window hides (the item
    // shows it again); without one it is minimised, on screen in the desktop's task list.
    struct Closing {
        const char* name;
        bool statusArea;
        bool visible;
        bool minimised;
    } closings[] = {
        {"status area", true, false, false},
        {"no status area", false, true, true},
    };
    for (const Closing& row : closings) {
        SCOPED_TRACE(row.name);
        statusArea->setAvailable(row.statusArea);
        EXPECT_EQ(app->delegate().trayAvailable(), row.statusArea);
        window->close();
        EXPECT_TRUE(waitUntil([&] {
            return window->isVisible() == row.visible &&
                   bool(window->windowStates() & Qt::WindowMinimized) == row.minimised;
        })) << window->isVisible() << " " << int(window->windowStates());
        // The status item's "Показать KIV", or a later launch.
        app->delegate().showMainWindow();
        EXPECT_TRUE(waitUntil([&] { return window->isVisible() && !(window->windowStates() & Qt::WindowMinimized); }));
    }
}

// The window's menus show their items' shortcuts beside them, as the desktop writes them.
TEST_F(InProcessApp, MenusShowTheirShortcutHints) {
    struct Row {
        const char* menu;
        QStringList hints;  // by item, in order
    } rows[] = {
        // The standard key's binding is the platform's (none on some).
        {"applicationMenu", {"", "Ctrl+,", QKeySequence(QKeySequence::Quit).toString(QKeySequence::NativeText)}},
        {"vpnMenu", {"Ctrl+R", "Ctrl+K", "Ctrl+D"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.menu);
        QObject* menu = object(row.menu);
        ASSERT_TRUE(menu);
        QMetaObject::invokeMethod(menu, "open");
        ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
        QQuickItem* list = qvariant_cast<QQuickItem*>(menu->property("contentItem"));
        ASSERT_TRUE(list);
        QStringList hints;
        const QImage frame = window->grabWindow();
        for (QQuickItem* entry : qvariant_cast<QQuickItem*>(list->property("contentItem"))->childItems()) {
            if (!entry->isVisible() || entry->property("text").toString().isEmpty()) continue;
            QQuickItem* hint = nullptr;
            for (QQuickItem* child : entry->findChildren<QQuickItem*>()) {
                if (child->objectName() == QLatin1String("shortcutHint")) hint = child;
            }
            ASSERT_TRUE(hint) << entry->property("text").toString().toStdString();
            hints << (hint->isVisible() ? hint->property("text").toString() : QString());
            if (!hint->isVisible()) continue;
            // Beside the item's title, inside the item, drawn.
            const QRectF box = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->height()));
            EXPECT_TRUE(entry->mapRectToScene(QRectF(0, 0, entry->width(), entry->height())).contains(box));
            int ink = 0;
            const QColor ground = frame.pixelColor(box.topLeft().toPoint() - QPoint(2, 0));
            for (int y = int(box.top()); y < int(box.bottom()); ++y) {
                for (int x = int(box.left()); x < int(box.right()); ++x) ink += frame.pixelColor(x, y) != ground;
            }
            EXPECT_GT(ink, 10) << hint->property("text").toString().toStdString();
        }
        EXPECT_EQ(hints.join(u'|').toStdString(), row.hints.join(u'|').toStdString());
        QMetaObject::invokeMethod(menu, "close");
        ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    }
}

// The application on a desktop that shows hovering, as the usual ones do (the test's
// platform does not): controls made from now on follow the pointer.
class HoveringApp : public InProcessApp {
protected:
    void SetUp() override {
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        ASSERT_NO_FATAL_FAILURE(launch());
    }
    void TearDown() override {
        InProcessApp::TearDown();
        QGuiApplication::styleHints()->setUseHoverEffects(hoverBefore);
    }
    const bool hoverBefore = QGuiApplication::styleHints()->useHoverEffects();
};

// The menu bar and its menus are drawn in the palette, not in the style's light grey; a
// menu closed with Escape leaves its title plain, and the next click on the title opens it.
TEST_F(HoveringApp, TheMenuBarIsDarkAndOpensAfterEscape) {
    QQuickItem* menuBar = item("menuBar");
    QObject* menu = object("applicationMenu");
    ASSERT_TRUE(menuBar && menu);
    // The menu's title: the item it opens under.
    QQuickItem* title = qvariant_cast<QQuickItem*>(menu->property("parent"));
    ASSERT_TRUE(title);
    const QColor bar = KIVTheme::kivPanelStrong();
    // The bar's ground beyond the titles, and the title's ground beside its text.
    const QPoint barGround = menuBar->mapToScene(QPointF(menuBar->width() - 20, menuBar->height() / 2)).toPoint();
    const QPoint titleGround = title->mapToScene(QPointF(2, title->height() / 2)).toPoint();
    const auto rgb = [](const QColor& c) { return c.name().toStdString(); };
    const auto pixel = [&](QPoint at) { return window->grabWindow().pixelColor(at); };
    EXPECT_EQ(rgb(pixel(barGround)), rgb(bar));
    EXPECT_EQ(rgb(pixel(titleGround)), rgb(bar));

    const QPoint titleCentre = title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint();
    const auto isOpen = [&] { return menu->property("opened").toBool(); };
    // Pointed at, then clicked, as a user does.
    QTest::mouseMove(window, titleCentre);
    QTest::mouseClick(window, Qt::LeftButton, {}, titleCentre);
    ASSERT_TRUE(waitUntil(isOpen));
    // Open: the title highlighted, the menu a card of the palette.
    EXPECT_NE(rgb(pixel(titleGround)), rgb(bar));
    QQuickItem* panel = qvariant_cast<QQuickItem*>(menu->property("background"));
    ASSERT_TRUE(panel);
    EXPECT_EQ(rgb(pixel(panel->mapToScene(QPointF(panel->width() - 3, panel->height() / 2)).toPoint())),
              rgb(KIVTheme::kivPanel()));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
        EXPECT_EQ(rgb(pixel(titleGround)), rgb(bar));
        QTest::mouseClick(window, Qt::LeftButton, {}, titleCentre);
        EXPECT_TRUE(waitUntil(isOpen));
    }
    // While a menu is open, Right and Left, or pointing at another title, open that one.
    QObject* vpnMenu = object("vpnMenu");
    ASSERT_TRUE(vpnMenu);
    QQuickItem* vpnTitle = qvariant_cast<QQuickItem*>(vpnMenu->property("parent"));
    ASSERT_TRUE(vpnTitle);
    const auto onlyOpen = [&](QObject* open, QObject* closed) {
        return waitUntil([&] { return open->property("opened").toBool() && !closed->property("visible").toBool(); });
    };
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_TRUE(onlyOpen(vpnMenu, menu));
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_TRUE(onlyOpen(menu, vpnMenu));
    QTest::mouseMove(window, vpnTitle->mapToScene(QPointF(vpnTitle->width() / 2, vpnTitle->height() / 2)).toPoint());
    EXPECT_TRUE(onlyOpen(vpnMenu, menu));
    QTest::mouseMove(window, titleCentre);
    EXPECT_TRUE(onlyOpen(menu, vpnMenu));
    // A second click on the title closes its menu.
    QTest::mouseClick(window, Qt::LeftButton, {}, titleCentre);
    EXPECT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
}

// What the update service wrote shows as its text: a version holding markup is shown with
// its tags, and the picture it names is never fetched.
TEST_F(InProcessApp, AnUpdateReplysMarkupShowsAsItsText) {
    // Where the markup's picture lives: it records every request and answers with a picture.
    ScriptedHttpServer pictures;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(2, 2, QImage::Format_ARGB32).save(&buffer, "PNG");
    }
    for (int i = 0; i < 4; ++i) pictures.script(ScriptedReply::json(200, png));
    const QString version = QStringLiteral(R"(<b>0.3.0</b><img src="%1">)").arg(pictures.url(QStringLiteral("/x")).toString());
    kivemu::Fault offer;
    offer.method = "POST";
    offer.path = "/v1/app/update/check";
    offer.status = 200;
    offer.body = QJsonDocument(QJsonObject{{"updateAvailable", true}, {"required", false},
                                           {"currentBuildBlocked", false}, {"latestVersion", version},
                                           {"latestBuild", 3}, {"minSupportedBuild", 1}, {"downloadUrl", ""}})
                     .toJson();
    emulator.addFault(offer);
    ASSERT_TRUE(waitUntil([&] { return app->started(); }));

    QObject* check = object("checkForUpdatesAction");
    ASSERT_TRUE(check);
    ASSERT_TRUE(waitUntil([&] { return check->property("enabled").toBool(); }));
    QMetaObject::invokeMethod(check, "trigger");
    const QString shown = QStringLiteral("KIV %1 is available.").arg(version);
    ASSERT_TRUE(waitUntil([&] {
        QObject* dialog = object("updateCheckDialog");
        QObject* message = object("updateCheckMessage");
        return dialog && dialog->property("opened").toBool() && message->property("text").toString() == shown;
    })) << (object("updateCheckMessage") ? object("updateCheckMessage")->property("text").toString().toStdString() : "no dialog");
    // Drawn: its text laid out, and any picture it named on its way.
    window->grabWindow();
    QQuickItem* message = item("updateCheckMessage");
    EXPECT_EQ(message->property("textFormat").toInt(), int(Qt::PlainText));
    // One unwrapped line of it is as long as the markup's characters, tags and all.
    const qreal literal = QFontMetricsF(message->property("font").value<QFont>()).horizontalAdvance(shown);
    EXPECT_NEAR(message->implicitWidth(), literal, 2);
    // The dialog is a card of the palette, its text light.
    QQuickItem* card = item("updateCheckBackground");
    ASSERT_TRUE(card);
    EXPECT_EQ(window->grabWindow().pixelColor(card->mapToScene(QPointF(4, card->height() / 2)).toPoint()).name(),
              KIVTheme::kivPanel().name());
    EXPECT_EQ(message->property("color").value<QColor>().name(), KIVTheme::kivSecondaryText().name());

    // A picture the window fetches now from the same server goes the way the markup's would
    // have gone, after it: once it has arrived, the markup's would have too.
    QQmlComponent later(qmlEngine(window));
    later.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.StyledText; text: '<img src=\"%1\">' }\n")
                      .arg(pictures.url(QStringLiteral("/later")).toString())
                      .toUtf8(),
                  QUrl(QStringLiteral("qrc:/program-test/LaterPicture.qml")));
    std::unique_ptr<QObject> picture(later.create());
    ASSERT_TRUE(picture) << later.errorString().toStdString();
    qobject_cast<QQuickItem*>(picture.get())->setParentItem(window->contentItem());
    const auto requested = [&](const QByteArray& path) {
        const auto& all = pictures.received();
        return std::any_of(all.cbegin(), all.cend(), [&](const ReceivedRequest& r) { return r.path == path; });
    };
    ASSERT_TRUE(waitUntil([&] { return requested("/later"); }));
    EXPECT_FALSE(requested("/x"));
    EXPECT_EQ(pictures.received().size(), 1);
    picture.reset();
    EXPECT_TRUE(waitForQuiet());
}

// After a link has been handled, the window comes forward again (also when it went away
// while the link was handled).
TEST_F(InProcessApp, AfterALinkIsHandledTheWindowComesForward) {
    ASSERT_TRUE(waitUntil([&] { return app->started(); }));
    // A sign-in waits in the browser; its callback comes as a link, its code exchange held.
    app->appState().requestBeginWebAuth(QStringLiteral("login"));
    ASSERT_TRUE(waitUntil([&] { return !test.webAuth->shown().isEmpty(); }));
    const QString state = QUrlQuery(test.webAuth->shown().back().url).queryItemValue(QStringLiteral("state"));
    const auto verifier = test.keychain->item(KIVSessionStore::nativeService, PKCEAuthService::verifierKey);
    ASSERT_TRUE(verifier);
    QUrl link(QStringLiteral("kiv://auth/callback"));
    link.setQuery(QStringLiteral("state=%1&code=%2")
                      .arg(state, emulator.mintAuthCode(kivemu::ServiceEmulator::pkceChallenge(QString::fromUtf8(*verifier)))));
    kivemu::Fault exchange;
    exchange.path = "/v1/auth/token";
    exchange.hold = true;
    emulator.addFault(exchange);

    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    app->delegate().openURLs({link});
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));

    emulator.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return app->appState().isAuthenticated() && !app->appState().isAuthBusy(); }));
    EXPECT_TRUE(waitUntil([&] { return window->isVisible(); }));
    // What the sign-in started (the account's data, the support socket) ends here.
    EXPECT_TRUE(waitForQuiet());
}

// The sidebar's update item shows the check's outcome in the same dialog as the window
// menu's item: the new version and the download button.
class SignedInApp : public InProcessApp {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(launch(/*signedIn=*/true)); }
};

TEST_F(SignedInApp, TheSidebarsUpdateItemShowsTheOutcome) {
    kivemu::Fault offer;
    offer.method = "POST";
    offer.path = "/v1/app/update/check";
    offer.status = 200;
    offer.body = R"({"updateAvailable": true, "required": false, "currentBuildBlocked": false,
                     "latestVersion": "0.3.0", "latestBuild": 3, "minSupportedBuild": 1,
                     "downloadUrl": "https://downloads.kiv.example/KIVNativeMac-0.3.0.zip"})";
    emulator.addFault(offer);
    ASSERT_TRUE(waitUntil([&] { return app->started(); }));
    ASSERT_TRUE(waitUntil([&] { return item("profileMenuButton") && item("profileMenuButton")->isVisible(); }));
    // The dialog is made when first opened.
    EXPECT_EQ(object("updateCheckDialog"), nullptr);

    ASSERT_TRUE(click("profileMenuButton"));
    ASSERT_TRUE(waitUntil([&] { return item("profileMenu_checkForUpdates") && item("profileMenu_checkForUpdates")->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return item("profileMenu_checkForUpdates")->isEnabled(); }));
    ASSERT_TRUE(click("profileMenu_checkForUpdates"));
    ASSERT_TRUE(waitUntil([&] { return object("updateCheckDialog") && object("updateCheckDialog")->property("opened").toBool(); }));
    EXPECT_TRUE(waitUntil([&] {
        return object("updateCheckMessage")->property("text").toString() == "KIV 0.3.0 is available." &&
               item("updateDownloadButton")->isVisible();
    })) << object("updateCheckMessage")->property("text").toString().toStdString();
    EXPECT_EQ(app->appState().statusMessage(), "Открыли проверку обновлений.");
    EXPECT_TRUE(waitForQuiet());
}

// The window's content fills it below the menus; the section requests of the menus and the
// status item select its sections, and a request while the window is hidden leaves it hidden.
TEST_F(InProcessApp, TheContentAndTheSectionRequests) {
    QQuickItem* content = nullptr;
    for (QQuickItem* item : window->findChildren<QQuickItem*>()) {
        if (item->objectName() == QLatin1String("contentView")) content = item;
    }
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(content->width(), window->width());
    ASSERT_TRUE(content->parentItem());
    EXPECT_EQ(content->height(), content->parentItem()->height());
    EXPECT_GT(content->height(), 600);
    const auto find = [&](const char* name) -> QQuickItem* {
        for (QQuickItem* item : content->findChildren<QQuickItem*>()) {
            if (item->objectName() == QLatin1String(name)) return item;
        }
        return nullptr;
    };
    // A layout shows when its loader holds it.
    const auto shown = [&](const char* layout) {
        QQuickItem* loader = find(layout);
        return loader && loader->property("item").value<QObject*>() != nullptr;
    };
    // Signed out (no stored session): the sign-in layout, with the settings page one request away.
    ASSERT_TRUE(waitUntil([&] { return app->started(); }));
    EXPECT_EQ(content->property("selection").toString(), "home");
    EXPECT_TRUE(shown("signInLayout"));
    // The sign-in screen in its slot, centred.
    QQuickItem* card = find("signInCard");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    QQuickItem* slot = find("signInSlot");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->width(), 430);
    EXPECT_NEAR(slot->mapToScene(QPointF(slot->width() / 2, 0)).x(), window->width() / 2.0, 1);

    // "Settings..." of the application menu (the one Ctrl+,).
    QObject* settings = nullptr;
    for (QObject* o : window->findChildren<QObject*>()) {
        if (o->objectName() == QLatin1String("settingsAction")) settings = o;
    }
    ASSERT_TRUE(settings);
    QMetaObject::invokeMethod(settings, "trigger");
    EXPECT_TRUE(waitUntil([&] { return content->property("selection").toString() == "settings"; }));
    EXPECT_TRUE(waitUntil([&] { return find("settingsView") && find("settingsView")->isVisible(); }));
    EXPECT_TRUE(shown("signedOutSettingsLayout"));
    EXPECT_FALSE(shown("signInLayout"));

    // Hidden: a request selects its section and the window stays hidden; the status item's
    // "Settings..." shows it on the settings page.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    KIVSettingsWindow::open(AppSection::home);
    EXPECT_EQ(content->property("selection").toString(), "home");
    EXPECT_FALSE(window->isVisible());
    app->delegate().showSettings();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(content->property("selection").toString(), "settings");
}

TEST_F(InProcessApp, ALaterLaunchWithoutAURLShowsTheHiddenWindow) {
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));

    ProgramUser user;
    QProcessEnvironment later = user.environment();
    later.insert("XDG_RUNTIME_DIR", test.path("xdg-run"));
    QProcess program;
    program.setProcessEnvironment(later);
    program.start(QStringLiteral(KIVNATIVEMAC_BIN), {});
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().data();
    EXPECT_TRUE(waitUntil([&] { return window->isVisible(); }));
    // The later launch wrote nothing of its own: it only handed over its wish.
    EXPECT_FALSE(QFileInfo::exists(user.path("home/.local/share/applications/app.kiv.vpn.native.desktop")));
}

TEST_F(InProcessApp, LaunchingRegistersTheURLSchemes) {
    const QString entry = test.path("home/.local/share/applications/app.kiv.vpn.native.desktop");
    EXPECT_TRUE(QFileInfo::exists(entry));
    QFile list(test.path("home/.config/mimeapps.list"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QByteArray text = list.readAll();
    EXPECT_TRUE(text.contains("x-scheme-handler/tarnholm=app.kiv.vpn.native.desktop"));
    EXPECT_TRUE(text.contains("x-scheme-handler/kiv=app.kiv.vpn.native.desktop"));
}

}  // namespace
