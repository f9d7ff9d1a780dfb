// Browser sign-in, the links the system opens, and sign-out, on the state object over the
// real services against the emulator.
#include "AccountActionsHarness.h"

#include "Platform/InMemoryKeychainBackend.h"
#include "Platform/WebAuthBrowser.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// The status texts the sign-in flows write, compared exactly.
const QString waitingForLogin = QStringLiteral("Ожидаем подтверждение входа на сайте.");
const QString waitingForRegistration = QStringLiteral("Ожидаем завершение регистрации на сайте.");
const QString signedIn = QStringLiteral("Вход через сайт выполнен.");
const QString cancelled = QStringLiteral("Вход через сайт отменен.");
const QString signedOut = QStringLiteral("Вы вышли из аккаунта.");
// The code exchange endpoint; its request count tells whether a callback got as far as an
// exchange.
const QByteArray kToken = "/v1/auth/token";

// Sign-in tests; the helpers for shown pages, callback links, codes, flow values and the socket
// come from AccountActionsHarness.
class SignInTest : public AccountActionsHarness {
protected:
    void SetUp() override {
        AccountActionsHarness::SetUp();
        // The emulator dates the sessions it issues by the real clock.
        test.clock->set(QDateTime::currentDateTimeUtc());
        // The emulator's sign-in pages then answer with a redirect right away, which the scripted
        // browser below follows to finish.
        emulator.setAutoApprove(true);
    }

    // The application as it stands before anyone signs in: started without a session.
    void buildAndStartSignedOut() {
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_FALSE(state->session());
        // Cleared so the later checks see only the texts of the sign-in.
        statusTexts.clear();
    }

    // The scripted browser loads every page it shows and finishes with where it redirects.
    void answerPagesThroughTheEmulator() {
        // Each shown page is fetched from the emulator, and the browser finishes with the Location
        // header of the reply, which is the callback link.
        test.webAuth->setOnShown([this](const QUrl& page) {
            QNetworkRequest request(page);
            // The redirect is not followed: its target is the application's own scheme, which the
            // network layer cannot load.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply* reply = network.get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
                // The reply is deleted later, as this runs inside its own finished signal.
                reply->deleteLater();
                test.webAuth->finishWithURL(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
            });
        });
    }

    // The permission bits of the path, or -1 when stat fails, so a missing file never matches an
    // expected mode.
    static int fileMode(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    // Nothing of any account is shown.
    void expectNoAccountData() const {
        EXPECT_FALSE(state->entitlement());
        EXPECT_FALSE(state->billingSummary());
        EXPECT_TRUE(state->billingPayments().isEmpty());
        EXPECT_FALSE(state->billingError());
        EXPECT_TRUE(state->supportTickets().isEmpty());
        EXPECT_FALSE(state->activeTunnel());
    }
};

TEST_F(SignInTest, TheEmulatorsPageSignsInStoresTheSessionAndOpensTheSocket) {
    buildAndStartSignedOut();
    answerPagesThroughTheEmulator();
    // The task runs to its end because the scripted browser finishes by itself.
    ASSERT_TRUE(runTask(state->beginWebAuth(WebAuthMode::login)).ok());

    // Signed in: the session published and stored, the user loaded, both flags down.
    ASSERT_TRUE(state->session());
    EXPECT_EQ(state->session()->user, seedUser());
    EXPECT_EQ(state->user(), seedUser());
    EXPECT_FALSE(state->isWaitingForWebAuth());
    EXPECT_FALSE(state->isAuthBusy());
    EXPECT_FALSE(state->authError());
    EXPECT_TRUE(state->canUnlockStoredSession());
    ASSERT_GE(statusTexts.size(), 2);
    // The first two texts in order; texts written later by the account loads are not checked.
    EXPECT_EQ(statusTexts.mid(0, 2), QStringList({waitingForLogin, signedIn}));

    // A new factory reads what the sign-in stored, as the next start would.
    const KIVSessionStore store = KIVServiceFactory(env).sessionStore();
    EXPECT_EQ(store.loadSession(), state->session());
    // The session file and the history file are readable and writable by the owner only.
    for (const QString& key : {store.sessionKey(), store.historyKey()}) {
        EXPECT_EQ(fileMode(store.fileStore().filePath(key)), 0600) << key.toStdString();
    }
    // The flow values are spent.
    EXPECT_FALSE(flowValue(PKCEAuthService::verifierKey));
    EXPECT_FALSE(flowValue(PKCEAuthService::stateKey));

    // One page in login mode, one exchange, the user asked for with the new token.
    ASSERT_EQ(test.webAuth->shown().size(), 1);
    // The page asked for the login mode and waits for the "tarnholm" scheme.
    EXPECT_EQ(QUrlQuery(shownPage()).queryItemValue("mode"), "login");
    EXPECT_EQ(test.webAuth->shown().front().callbackScheme, "tarnholm");
    EXPECT_EQ(count(kToken), 1);
    // The user was asked for once, with the token the exchange returned.
    EXPECT_EQ(tokensTo("/v1/auth/me"), QStringList({state->session()->accessToken}));

    // The account's data and its support socket.
    EXPECT_TRUE(state->entitlement());
    // The seed account's payments as the emulator lists them.
    EXPECT_EQ(state->billingPayments().size(), 3);
    EXPECT_TRUE(socketOpen());
}

// Every failure leaves the stored state and verifier in place; the rows run one after another on
// the same state object.
TEST_F(SignInTest, AFailedCallbackShowsItsTextClearsBothFlagsAndKeepsTheFlowValues) {
    build();
    enum class Url { otherScheme, otherHost, otherPath, noState, otherState, valid, noCode, unknownCode };
    struct Row {
        const char* name;
        Url url;
        bool dropVerifier;
        QString text;
        bool exchanged;
    };
    const QString unsupported = QStringLiteral("Неподдерживаемый auth callback.");
    const QString invalid = QStringLiteral("Неверные параметры авторизации от сервера.");
    const Row rows[] = {
        {"another scheme", Url::otherScheme, false, unsupported, false},
        {"another host", Url::otherHost, false, unsupported, false},
        {"another path", Url::otherPath, false, unsupported, false},
        {"no state", Url::noState, false, invalid, false},
        {"another state", Url::otherState, false, QStringLiteral("Несовпадение параметров безопасности."), false},
        {"no stored verifier", Url::valid, true, QStringLiteral("Отсутствует PKCE verifier."), false},
        {"no code", Url::noCode, false, invalid, false},
        {"the exchange is refused", Url::unknownCode, false,
         QStringLiteral("HTTP 400: Invalid or expired authorization code"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto signIn = state->beginWebAuth(WebAuthMode::login);
        ASSERT_TRUE(state->isWaitingForWebAuth());
        const QString s = shownState();
        ASSERT_FALSE(s.isEmpty());
        // The verifier is removed after the sign-in stored it, so the callback is otherwise valid.
        if (row.dropVerifier) test.keychain->remove(KIVSessionStore::nativeService, PKCEAuthService::verifierKey);
        // Kept to check the failed callback leaves the verifier as it found it, missing in that
        // row.
        const std::optional<QString> verifier = flowValue(PKCEAuthService::verifierKey);

        QUrl url;
        switch (row.url) {
            // The first three links are built by hand so that just one part differs from the
            // expected callback.
            case Url::otherScheme: url = QUrl("https://auth/callback?state=" + s + "&code=c"); break;
            case Url::otherHost: url = QUrl("tarnholm://login/callback?state=" + s + "&code=c"); break;
            case Url::otherPath: url = QUrl("tarnholm://auth/done?state=" + s + "&code=c"); break;
            case Url::noState: url = callbackURL("tarnholm", QString(), "c"); break;
            // A state that differs from the stored one by one leading character.
            case Url::otherState: url = callbackURL("tarnholm", "x" + s, "c"); break;
            case Url::valid: url = callbackURL("tarnholm", s, "c"); break;
            case Url::noCode: url = callbackURL("tarnholm", s, QString()); break;
            // A code the emulator never issued: the exchange is sent and refused with 400.
            case Url::unknownCode: url = callbackURL("tarnholm", s, "not-issued"); break;
        }
        const qsizetype exchanges = count(kToken);
        // The link is delivered as the browser's result, which ends the sign-in task.
        ASSERT_TRUE(test.webAuth->finishWithURL(url));
        ASSERT_TRUE(runTask(std::move(signIn)).ok());

        EXPECT_EQ(state->authError(), row.text);
        EXPECT_EQ(state->statusMessage(), row.text);
        EXPECT_FALSE(state->isAuthBusy());
        EXPECT_FALSE(state->isWaitingForWebAuth());
        EXPECT_FALSE(state->session());
        EXPECT_FALSE(KIVServiceFactory(env).sessionStore().hasStoredNativeSession());
        EXPECT_EQ(count(kToken) - exchanges, row.exchanged ? 1 : 0);
        // What the sign-in stored stays for another callback.
        EXPECT_EQ(flowValue(PKCEAuthService::stateKey), s);
        EXPECT_EQ(flowValue(PKCEAuthService::verifierKey), verifier);
    }

    // After the refused exchange, a callback with the same state and a code the service issued
    // for the stored verifier still signs in (here as a link the system opened).
    const QString s = shownState();
    // Delivered as a link the system opened, with a code valid for the stored verifier, after the
    // browser's sign-in already ended.
    ASSERT_TRUE(runTask(state->handleDeepLink(callbackURL("kiv", s, validCode()))).ok());
    EXPECT_EQ(state->session() ? state->session()->user : KIVUser{}, seedUser());
    EXPECT_FALSE(state->authError());
    // A completed sign-in spends the stored state.
    EXPECT_FALSE(flowValue(PKCEAuthService::stateKey));
}

// Each row delivers the callback at a different point around the cancel; nothing arriving after it
// writes a text, a session or an error.
TEST_F(SignInTest, AfterACancelNothingTheSignInDeliversChangesAnything) {
    build();
    enum class Late { pageAnswers, exchangeEnds, pageCloses };
    struct Row {
        const char* name;
        Late late;
    };
    for (const Row row : {Row{"the page's answer was already on its way", Late::pageAnswers},
                          Row{"the code was being exchanged", Late::exchangeEnds},
                          Row{"the page is closed by the cancel", Late::pageCloses}}) {
        SCOPED_TRACE(row.name);
        auto signIn = state->beginWebAuth(WebAuthMode::register_);
        EXPECT_EQ(state->statusMessage(), waitingForRegistration);
        EXPECT_EQ(QUrlQuery(shownPage()).queryItemValue("mode"), "register");
        // Built before the cancel with a valid code, so a late delivery honoured by mistake would
        // sign in.
        const QUrl callback = callbackURL("tarnholm", shownState(), validCode());
        const qsizetype exchanges = count(kToken);
        const int cancels = test.webAuth->cancelCount();

        if (row.late == Late::pageAnswers) {
            // The answer is queued before the cancel and reaches the task after it.
            ASSERT_TRUE(test.webAuth->finishWithURL(callback));
        } else if (row.late == Late::exchangeEnds) {
            // The exchange is held so the cancel comes while the code is being exchanged.
            emulator.addFault(fault(kToken, std::nullopt, true));
            ASSERT_TRUE(test.webAuth->finishWithURL(callback));
            ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
            EXPECT_TRUE(state->isAuthBusy());
        }
        // The cancel takes effect at once: flags down, its text written, flow values removed,
        // before the late result is processed.
        state->cancelWebAuth();
        EXPECT_FALSE(state->isWaitingForWebAuth());
        EXPECT_FALSE(state->isAuthBusy());
        EXPECT_EQ(state->statusMessage(), cancelled);
        EXPECT_FALSE(flowValue(PKCEAuthService::verifierKey));
        EXPECT_FALSE(flowValue(PKCEAuthService::stateKey));
        // The browser is asked to close only while its page is still open; in the other rows it
        // had already finished.
        EXPECT_EQ(test.webAuth->cancelCount() - cancels, row.late == Late::pageCloses ? 1 : 0);
        const QStringList textsAfterCancel = statusTexts;

        // Lets the held exchange answer in the row that held one.
        emulator.releaseHeld();
        ASSERT_TRUE(runTask(std::move(signIn)).ok());
        ASSERT_TRUE(waitForQuiet());
        EXPECT_EQ(statusTexts, textsAfterCancel);
        EXPECT_FALSE(state->session());
        EXPECT_FALSE(state->authError());
        EXPECT_FALSE(state->isWaitingForWebAuth());
        EXPECT_FALSE(state->isAuthBusy());
        EXPECT_FALSE(KIVServiceFactory(env).sessionStore().hasStoredNativeSession());
        // Only the row that reached the exchange before the cancel sent one; a callback that
        // arrives after the cancel is not exchanged.
        EXPECT_EQ(count(kToken) - exchanges, row.late == Late::exchangeEnds ? 1 : 0);
    }

    // Cancelling while idle still says so and clears the flags.
    state->cancelWebAuth();
    EXPECT_EQ(state->statusMessage(), cancelled);
    EXPECT_FALSE(state->authError());
}

TEST_F(SignInTest, ALinkWhileTheBrowserWaitsSignsInAndOneDuringAnExchangeIsDropped) {
    buildAndStartSignedOut();
    // Kept unfinished: the browser's page stays open through the link's sign-in.
    auto browserTask = state->beginWebAuth(WebAuthMode::login);
    // The other accepted scheme, carrying the shown page's state and a valid code.
    const QUrl callback = callbackURL("kiv", shownState(), validCode());

    // A second sign-in is refused while the browser waits, not even a text.
    const QStringList texts = statusTexts;
    // The refused second sign-in ends at once and shows no second page.
    ASSERT_TRUE(runTask(state->beginWebAuth(WebAuthMode::register_)).ok());
    EXPECT_EQ(statusTexts, texts);
    EXPECT_EQ(test.webAuth->shown().size(), 1);

    // The link's exchange is held so a second link arrives while it runs.
    emulator.addFault(fault(kToken, std::nullopt, true));
    auto link = state->handleDeepLink(callback);
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    EXPECT_TRUE(state->isAuthBusy());

    // Another link while the first is exchanged is dropped: no second exchange.
    auto dropped = state->handleDeepLink(callbackURL("kiv", shownState(), "another"));
    // The dropped link's task is already done when handleDeepLink returns.
    EXPECT_TRUE(dropped.isReady());
    ASSERT_TRUE(waitForQuiet(1));
    EXPECT_EQ(count(kToken), 1);

    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(link)).ok());
    EXPECT_EQ(state->session() ? state->session()->user : KIVUser{}, seedUser());
    EXPECT_FALSE(state->isAuthBusy());
    EXPECT_FALSE(state->isWaitingForWebAuth());
    EXPECT_TRUE(socketOpen());

    // The browser's page is still shown; when the user closes it, its task reports that,
    // although the user is signed in.
    ASSERT_TRUE(test.webAuth->isWaiting());
    // The browser now reports that the user closed the page; the sign-in task writes that error
    // although the session stays.
    ASSERT_TRUE(test.webAuth->finishWithError(
        std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::canceledLogin))));
    ASSERT_TRUE(runTask(std::move(browserTask)).ok());
    const QString closed = WebAuthSessionError(WebAuthSessionError::canceledLogin).description();
    EXPECT_EQ(state->authError(), closed);
    EXPECT_TRUE(state->session());
}

TEST_F(SignInTest, AKivLinkFromThePageReachesTheStateObjectThroughTheBrowserLayer) {
    // The page redirects to the other accepted scheme, which the browser session waiting for
    // "tarnholm" does not claim; the browser layer hands it on as a link.
    emulator.setCallbackScheme(QStringLiteral("kiv"));
    // Set after the layer is made, since the page function needs the layer it is passed to.
    WebAuthBrowser* browser = nullptr;
    // The page function fetches the page with redirects off and hands the Location to the layer as
    // an incoming link.
    auto layer = std::make_shared<WebAuthBrowser>([this, &browser](const QUrl& page) {
        QNetworkRequest request(page);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &browser] {
            reply->deleteLater();
            browser->handleIncomingURL(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
        });
        return true;
    });
    browser = layer.get();
    env.webAuth = layer;
    build();
    // The link the waiting "tarnholm" session does not claim reaches the state object as a deep
    // link.
    QObject::connect(browser, &WebAuthBrowser::unclaimedURL, state.get(), &KIVAppState::requestHandleDeepLink);

    auto browserTask = state->beginWebAuth(WebAuthMode::login);
    // The sign-in happens through the link, so the browser task cannot be awaited; the state
    // object is polled instead.
    ASSERT_TRUE(waitUntil([&] { return state->session() && state->user() && !state->isAuthBusy(); }));
    EXPECT_EQ(state->user(), seedUser());
    EXPECT_FALSE(state->isWaitingForWebAuth());
    // The browser session waiting for "tarnholm" is still open.
    EXPECT_EQ(browser->waitingSessionCount(), 1);

    // The page of a sign-in that has ended is closed by the next cancel.
    state->cancelWebAuth();
    ASSERT_TRUE(runTask(std::move(browserTask)).ok());
    EXPECT_EQ(browser->waitingSessionCount(), 0);
    EXPECT_TRUE(state->session());
    // The state object goes while `browser`, which the layer's function refers to, is still in
    // scope.
    state.reset();
}

// A keychain that records which items were removed, in order.
class RecordingKeychain : public InMemoryKeychainBackend {
public:
    std::int32_t remove(const QString& service, const QString& account) override {
        removed << service + u'/' + account;
        return InMemoryKeychainBackend::remove(service, account);
    }
    QStringList removed;
};

// Sign-out removes the session file first, then the history file, then the keychain items,
// stopping at the first removal that fails; the legacy item is never removed.
TEST_F(SignInTest, SignOutClearsTheStoredSessionInOrderClosesTheSocketAndEmptiesEveryAccountField) {
    auto keychain = std::make_shared<RecordingKeychain>();
    // Installed before the store is made, so the store and every later factory use it.
    env.keychain = keychain;
    const KIVSessionStore store = KIVServiceFactory(env).sessionStore();
    const QString native = KIVSessionStore::nativeService + u'/';
    const QStringList bothItems = {native + store.sessionKey(), native + store.historyKey()};

    enum class Blocked { nothing, sessionFile, historyFile };
    // What each row expects: which files remain, which keychain items were removed and in which
    // order, and whether a stored session can still be unlocked.
    struct Row {
        const char* name;
        Blocked blocked;
        bool legacyItem;
        bool sessionFileLeft, historyFileLeft;
        QStringList removedItems;
        bool canUnlock;
    } rows[] = {
        {"everything goes", Blocked::nothing, false, false, false, bothItems, false},
        {"the session file stays: nothing after it goes", Blocked::sessionFile, false, true, true, {}, true},
        {"the history file stays: the keychain items stay", Blocked::historyFile, false, false, true, {}, true},
        {"the earlier client's item is never touched", Blocked::nothing, true, false, false, bothItems, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh state object over a newly stored session.
        state.reset();
        storeSession();
        // An item under the legacy service, which sign-out must leave and which still counts as a
        // stored session to unlock.
        if (row.legacyItem) keychain->insert(KIVSessionStore::legacyService, store.sessionKey(), "{}");
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_TRUE(socketOpen());
        ASSERT_FALSE(state->billingPayments().isEmpty());
        ASSERT_TRUE(state->entitlement() && state->billingSummary() && state->activeTunnel());

        // A folder with content where a file is expected cannot be removed.
        QString blockedPath;
        // The file is replaced by a folder that has content, so its removal fails.
        if (row.blocked != Blocked::nothing) {
            blockedPath = store.fileStore().filePath(row.blocked == Blocked::sessionFile ? store.sessionKey()
                                                                                         : store.historyKey());
            ASSERT_TRUE(QFile::remove(blockedPath));
            ASSERT_TRUE(QDir().mkpath(blockedPath + "/inside"));
        }
        // Cleared so only the sign-out's removals are compared.
        keychain->removed.clear();
        state->signOut();

        EXPECT_EQ(QFile::exists(store.fileStore().filePath(store.sessionKey())), row.sessionFileLeft);
        EXPECT_EQ(QFile::exists(store.fileStore().filePath(store.historyKey())), row.historyFileLeft);
        EXPECT_EQ(keychain->removed, row.removedItems);
        EXPECT_EQ(state->canUnlockStoredSession(), row.canUnlock);
        EXPECT_EQ(keychain->item(KIVSessionStore::legacyService, store.sessionKey()).has_value(), row.legacyItem);

        EXPECT_FALSE(state->session());
        EXPECT_FALSE(state->user());
        EXPECT_FALSE(state->authError());
        expectNoAccountData();
        EXPECT_EQ(state->statusMessage(), signedOut);
        EXPECT_FALSE(state->supportSocketConnected());
        EXPECT_TRUE(waitUntil([&] { return emulator.socketCount() == 0; }));
        // The client closed the socket with code 1001, the WebSocket going-away code.
        EXPECT_TRUE(emulator.clientCloseCodes().contains(1001));

        // The folder is removed and the stored session cleared, so the next row starts clean.
        if (!blockedPath.isEmpty()) {
            ASSERT_TRUE(QDir(blockedPath).removeRecursively());
        }
        store.clearStoredSession();
        keychain->remove(KIVSessionStore::legacyService, store.sessionKey());
    }
}

// A second account's sign-in shows nothing of the first, whether the first signed out or is
// replaced by a link.
TEST_F(SignInTest, AnotherAccountSigningInSeesNothingOfThePreviousOne) {
    for (const bool signOutFirst : {true, false}) {
        SCOPED_TRACE(signOutFirst ? "after a sign-out" : "by a link while the first account is signed in");
        // Each row's account is new to this machine: no summary of it is cached.
        const KIVUser otherUser{signOutFirst ? QStringLiteral("usr_after_signout") : QStringLiteral("usr_by_link"),
                                QStringLiteral("other@kiv.example"), QStringLiteral("active")};
        state.reset();
        // Faults, requests and sockets of the previous row are dropped; auto-approve is turned on
        // again after the reset.
        emulator.reset();
        emulator.setAutoApprove(true);
        KIVServiceFactory(env).sessionStore().clearStoredSession();
        storeSession();
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_TRUE(socketOpen());
        ASSERT_TRUE(state->entitlement() && state->billingSummary() && state->activeTunnel());
        ASSERT_FALSE(state->billingPayments().isEmpty() || state->supportTickets().isEmpty());
        if (signOutFirst) state->signOut();

        // The other account's session comes from the exchange; its own data is held back, so
        // whatever is shown meanwhile would be the first account's.
        auto browserTask = state->beginWebAuth(WebAuthMode::login);
        // A token the emulator accepts, paired in the scripted exchange reply with the other
        // account's user.
        const kivemu::MintedSession minted = emulator.mintSession(86400);
        const Json user = {
            {"id", otherUser.id.toStdString()}, {"email", "other@kiv.example"}, {"status", "active"}};
        const Json session = {{"access_token", minted.accessToken.toStdString()},
                              {"expires_at", minted.expiresAt.toStdString()}};
        emulator.addFault(reply(kToken, 200, Json{{"user", user}, {"session", session}}));
        // The four account requests are held so the moment before the other account's data arrives
        // can be checked.
        for (const QByteArray& path : {QByteArray("/v1/auth/me"), QByteArray("/v1/support-tickets"),
                                       QByteArray("/v1/billing/entitlement"), QByteArray("/v1/billing/payments")}) {
            emulator.addFault(fault(path, std::nullopt, true));
        }
        auto link = state->handleDeepLink(callbackURL("kiv", shownState(), "code"));
        // All four requests arrived, so the session has switched while the account's data is still
        // pending.
        ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 4; }));

        ASSERT_TRUE(state->session());
        EXPECT_EQ(state->session()->user, otherUser);
        EXPECT_EQ(state->user(), otherUser);
        EXPECT_EQ(state->accountTitle(), "other@kiv.example");
        expectNoAccountData();
        // The first account's socket is closed before the other account's opens.
        EXPECT_FALSE(state->supportSocketConnected());
        EXPECT_TRUE(waitUntil([&] { return emulator.socketCount() == 0; }));
        // The stored session is already the other account's.
        EXPECT_EQ(KIVServiceFactory(env).sessionStore().loadSession(), state->session());

        emulator.releaseHeld();
        ASSERT_TRUE(runTask(std::move(link)).ok());
        EXPECT_TRUE(socketOpen());
        // The new socket's ticket was asked for with the other account's token.
        EXPECT_EQ(tokensTo("/v1/support-ws-ticket").last(), minted.accessToken);
        // The browser's page is still open; the cancel closes it so its task ends.
        state->cancelWebAuth();
        ASSERT_TRUE(runTask(std::move(browserTask)).ok());
    }
}

}  // namespace
