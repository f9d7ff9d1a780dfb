/*
 * Unit tests for PKCEAuthService: the generated verifier and challenge, error texts, the sign-in
 * URL, the callback checks in consumeVerifier and code, and the start, finish, fail and cancel
 * paths of a flow run through the scripted web-auth layer. Most tests seed the shared keychain
 * with state and verifier values and then call the service. Their outcome therefore depends on
 * what is stored, not on a live page.
 */
#include "SignInTestSupport.h"

#include "Services/APIClient/KIVAPIClient.h"

#include <QSet>

namespace {

using C = PKCEAuthError::Case;

// A fixed verifier must map to one known challenge, pinning the transform exactly.
TEST(PKCEValues, ChallengeReproducesTheRfcExample) {
    EXPECT_EQ(PKCEAuthService::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(PKCEValues, RandomTextsAndChallengesKeepTheirForm) {
    // Only unreserved URL characters may appear in a verifier.
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString verifier = PKCEAuthService::randomString(64);
        ASSERT_EQ(verifier.size(), 64);
        for (QChar c : verifier) ASSERT_TRUE(alphabet.contains(c)) << int(c.unicode());
        seen.insert(verifier);
        const QString challenge = PKCEAuthService::challenge(verifier);
        // 43 unpadded base64url characters are what 32 bytes encode to (32*4/3 rounded up). The
        // absence of '+', '/' and '=' means the URL-safe alphabet without padding.
        ASSERT_EQ(challenge.size(), 43);
        ASSERT_FALSE(challenge.contains(u'+') || challenge.contains(u'/') || challenge.contains(u'='));
    }
    // 200 distinct verifiers out of 200 draws; any repeat fails the test.
    EXPECT_EQ(seen.size(), 200);
    EXPECT_EQ(PKCEAuthService::randomString(16).size(), 16);
}

TEST(PKCEError, Texts) {
    const std::pair<C, const char*> rows[] = {
        {C::unsupportedURL, "Неподдерживаемый auth callback."},
        {C::invalidCallback, "Неверные параметры авторизации от сервера."},
        {C::stateMismatch, "Несовпадение параметров безопасности."},
        {C::missingVerifier, "Отсутствует PKCE verifier."},
        {C::webAuthSessionFailed, "Не удалось открыть безопасный вход через сайт."},
    };
    // Each case's description must equal its literal exactly, compared after decoding the literal
    // as UTF-8.
    for (const auto& [c, text] : rows) EXPECT_EQ(PKCEAuthError(c).description(), QString::fromUtf8(text));
}

TEST_F(SignInTest, SignInURLHasTheSevenItemsInOrderAndStoresTheFlowValues) {
    // Both modes run on one fixture, so the second flow starts after the first was cancelled and
    // finds the same device id.
    for (const auto& [mode, modeText] : {std::pair{WebAuthMode::login, "login"}, {WebAuthMode::register_, "register"}}) {
        const QUrl url = startAndShow(mode);
        ASSERT_TRUE(url.isValid());
        EXPECT_EQ(webAuth.shown().back().callbackScheme, QStringLiteral("tarnholm"));
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
        EXPECT_EQ(url.host(), QStringLiteral("api.example.test"));
        EXPECT_EQ(url.path(), QStringLiteral("/auth/app"));

        const auto items = itemsOf(url);
        ASSERT_EQ(items.size(), 7);
        const QStringList names = {"client_id", "code_challenge", "state", "device_id", "device_name", "platform", "mode"};
        // Names are checked by position, so a reordered query fails even with the right values.
        for (int i = 0; i < 7; ++i) EXPECT_EQ(items[i].first, names[i]);
        EXPECT_EQ(items[0].second, QStringLiteral("kiv_app"));
        EXPECT_EQ(items[4].second, QStringLiteral("Mac"));
        EXPECT_EQ(items[5].second, QStringLiteral("macos"));
        EXPECT_EQ(items[6].second, QString::fromLatin1(modeText));

        // The stored verifier is the one the challenge proves; the state is the one sent.
        const auto verifier = stored(PKCEAuthService::verifierKey);
        const auto state = stored(PKCEAuthService::stateKey);
        ASSERT_TRUE(verifier && state);
        EXPECT_EQ(verifier->size(), 64);
        EXPECT_EQ(state->size(), 16);
        // Recomputing the challenge from the stored verifier ties the sent challenge to the stored
        // value.
        EXPECT_EQ(items[1].second, PKCEAuthService::challenge(*verifier));
        EXPECT_EQ(items[2].second, *state);
        // The device id is created once and reused.
        EXPECT_EQ(items[3].second, identity.getOrCreateDeviceId());
        EXPECT_TRUE(items[3].second.startsWith(QStringLiteral("kivd_")));

        service.cancelWebAuth();
        // Draining the cancelled task ends it before the next iteration replaces pending.
        runTask(std::move(*pending));
    }
}

TEST_F(SignInTest, SignInURLKeepsThePathPrefixOfTheBase) {
    // With and without a trailing slash, the prefix is kept and no double slash appears.
    for (const QString& base : {QStringLiteral("http://127.0.0.1:8080/api"), QStringLiteral("http://127.0.0.1:8080/api/")}) {
        PKCEAuthService prefixed(QUrl(base), KIVKeychainStore(kNativeService, keychain), identity, webAuth);
        auto task = prefixed.startWebAuth(WebAuthMode::login);
        EXPECT_EQ(webAuth.shown().back().url.toString(QUrl::RemoveQuery), QStringLiteral("http://127.0.0.1:8080/api/auth/app"));
        prefixed.cancelWebAuth();
        runTask(std::move(task));
    }
}

TEST_F(SignInTest, CallbackTable) {
    store(PKCEAuthService::stateKey, QStringLiteral("S1"));
    store(PKCEAuthService::verifierKey, QStringLiteral("V1"));
    struct Row {
        const char* url;
        std::optional<C> error;
    };
    // The rows show the rules. The scheme is tarnholm or kiv and the host is auth. The path starts
    // with /callback; extra segments after it are allowed but not before. Query order does not
    // matter and code is not required. Form errors win over parameter errors, a missing or empty
    // state is invalidCallback, and state is compared exactly, case included, so s1 and S1x
    // mismatch.
    const Row rows[] = {
        {"tarnholm://auth/callback?state=S1&code=c", std::nullopt},
        {"kiv://auth/callback?state=S1&code=c", std::nullopt},
        {"kiv://auth/callback/extra?code=c&state=S1", std::nullopt},
        {"tarnholm://auth/callback?state&state=S1", std::nullopt},  // an item without a value does not count
        {"https://auth/callback?state=S1", C::unsupportedURL},
        {"other://auth/callback?state=S1", C::unsupportedURL},
        {"auth/callback?state=S1", C::unsupportedURL},
        {"tarnholm://login/callback?state=S1", C::unsupportedURL},
        {"tarnholm:/callback?state=S1", C::unsupportedURL},
        {"tarnholm://auth/call?state=S1", C::unsupportedURL},
        {"tarnholm://auth/?state=S1", C::unsupportedURL},
        {"tarnholm://auth/x/callback?state=S1", C::unsupportedURL},
        {"tarnholm://auth/callback", C::invalidCallback},
        {"tarnholm://auth/callback?code=c", C::invalidCallback},
        {"tarnholm://auth/callback?state=&code=c", C::invalidCallback},
        {"tarnholm://auth/callback?state", C::invalidCallback},
        {"tarnholm://auth/callback?state=S2&code=c", C::stateMismatch},
        {"tarnholm://auth/callback?state=s1", C::stateMismatch},
        {"tarnholm://auth/callback?state=S1x", C::stateMismatch},
    };
    for (const Row& row : rows) {
        const QUrl url(QString::fromUtf8(row.url));
        QString verifier;
        // verifier is assigned only when consumeVerifier returns, so failing rows leave it empty.
        const auto error = pkceErrorOf([&] { verifier = service.consumeVerifier(url); });
        EXPECT_EQ(error, row.error) << row.url;
        if (!row.error) {
            EXPECT_EQ(verifier, QStringLiteral("V1")) << row.url;
        }
    }
    // Checking removes nothing: the same callback passes twice.
    const QUrl good(QStringLiteral("tarnholm://auth/callback?state=S1&code=c"));
    EXPECT_EQ(service.consumeVerifier(good), QStringLiteral("V1"));
    EXPECT_EQ(service.consumeVerifier(good), QStringLiteral("V1"));
}

TEST_F(SignInTest, StoredValuesDecideBetweenMismatchAndMissingVerifier) {
    // The state check comes before the verifier lookup. With no stored state the result is
    // stateMismatch, and a missing verifier shows only once the state matches.
    const QUrl url(QStringLiteral("tarnholm://auth/callback?state=S1&code=c"));
    // No stored state at all.
    EXPECT_EQ(pkceErrorOf([&] { service.consumeVerifier(url); }), C::stateMismatch);
    // Right state, no verifier; then an empty one; then bytes that are not UTF-8.
    store(PKCEAuthService::stateKey, QStringLiteral("S1"));
    EXPECT_EQ(pkceErrorOf([&] { service.consumeVerifier(url); }), C::missingVerifier);
    store(PKCEAuthService::verifierKey, QString());
    EXPECT_EQ(pkceErrorOf([&] { service.consumeVerifier(url); }), C::missingVerifier);
    // Raw bytes go straight to the backend, skipping store's UTF-8 encoding, so an undecodable
    // verifier counts as missing like an empty one.
    keychain->insert(kNativeService, PKCEAuthService::verifierKey, QByteArray("\xff\xfe"));
    EXPECT_EQ(pkceErrorOf([&] { service.consumeVerifier(url); }), C::missingVerifier);
    // A host that is wrong wins over everything stored.
    store(PKCEAuthService::verifierKey, QStringLiteral("V1"));
    EXPECT_EQ(pkceErrorOf([&] { service.consumeVerifier(QUrl(QStringLiteral("tarnholm://other/callback?state=S1"))); }),
              C::unsupportedURL);
    // After the stored values are cleared, the same callback no longer matches.
    EXPECT_EQ(service.consumeVerifier(url), QStringLiteral("V1"));
    // Clearing removes both keys; with no stored state the check fails at the state step.
    service.clearStoredVerifier();
    EXPECT_FALSE(stored(PKCEAuthService::verifierKey) || stored(PKCEAuthService::stateKey));
    EXPECT_EQ(pkceErrorOf([&] { service.consumeVerifier(url); }), C::stateMismatch);
}

// code is static and reads only the query. The first code item decides and is decoded once, so %2B
// becomes '+' rather than a space. An empty or valueless first item is invalidCallback even when a
// later one has a value.
TEST(PKCECode, FirstCodeItemCounts) {
    const std::pair<const char*, const char*> rows[] = {
        {"tarnholm://auth/callback?state=S&code=abc", "abc"},
        {"tarnholm://auth/callback?code=a%2Bb%20c&code=zzz", "a+b c"},
        {"anything://x/y?code=k", "k"},  // the URL's form is consumeVerifier's business
        {"tarnholm://auth/callback?code=&code=later", nullptr},
        {"tarnholm://auth/callback?code&code=later", nullptr},
        {"tarnholm://auth/callback?state=S", nullptr},
        {"tarnholm://auth/callback", nullptr},
    };
    for (const auto& [url, code] : rows) {
        QString got;
        const auto error = pkceErrorOf([&] { got = PKCEAuthService::code(QUrl(QString::fromUtf8(url))); });
        if (code) {
            EXPECT_FALSE(error) << url;
            EXPECT_EQ(got, QString::fromUtf8(code)) << url;
        } else {
            EXPECT_EQ(error, C::invalidCallback) << url;
        }
    }
}

TEST_F(SignInTest, StartReturnsTheCallbackURLOnce) {
    startAndShow();
    EXPECT_TRUE(service.isWaitingForWebAuth());
    const QUrl callback(QStringLiteral("tarnholm://auth/callback?state=x&code=y"));
    // finishWithURL reports whether a waiting session took the URL; the second call finds none.
    ASSERT_TRUE(webAuth.finishWithURL(callback));
    EXPECT_FALSE(webAuth.finishWithURL(callback));  // a session finishes once
    // The URL comes back unchecked even though its state x is not the stored one; checking is left
    // to consumeVerifier.
    const auto out = runTask(std::move(*pending));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out.value, callback);
    EXPECT_FALSE(service.isWaitingForWebAuth());
    // The flow values stay for the callback check.
    EXPECT_TRUE(stored(PKCEAuthService::verifierKey) && stored(PKCEAuthService::stateKey));
}

TEST_F(SignInTest, StartFailures) {
    // The session's own error passes through; the flow values stay.
    startAndShow();
    // A session error is rethrown unchanged rather than wrapped in PKCEAuthError.
    webAuth.finishWithError(std::make_exception_ptr(WebAuthSessionError(WebAuthSessionError::canceledLogin)));
    auto out = runTask(std::move(*pending));
    ASSERT_TRUE(out.errorAs<WebAuthSessionError>());
    EXPECT_TRUE(stored(PKCEAuthService::verifierKey));

    // Neither a URL nor an error.
    startAndShow();
    // A session ending with neither URL nor error is reported as invalidCallback.
    webAuth.finishWithNothing();
    out = runTask(std::move(*pending));
    ASSERT_TRUE(out.errorAs<PKCEAuthError>());
    EXPECT_EQ(out.errorAs<PKCEAuthError>()->errorCase(), C::invalidCallback);

    // A session that does not start; the new flow values are stored all the same.
    webAuth.setRefuseStart(true);
    // before holds the state left by the failed flow above. A changed value proves a new state was
    // stored even though the session refused to start.
    const auto before = stored(PKCEAuthService::stateKey);
    out = runTask(service.startWebAuth(WebAuthMode::login));
    ASSERT_TRUE(out.errorAs<PKCEAuthError>());
    EXPECT_EQ(out.errorAs<PKCEAuthError>()->errorCase(), C::webAuthSessionFailed);
    EXPECT_FALSE(service.isWaitingForWebAuth());
    EXPECT_NE(stored(PKCEAuthService::stateKey), before);
    webAuth.setRefuseStart(false);

    // The flow values cannot be stored: the store's error, and no page is shown.
    const auto shown = webAuth.shown().size();
    // Failing both update and add makes the write fail whether or not the keys already exist.
    keychain->setStatus(InMemoryKeychainBackend::Operation::update, KeychainStatus::interactionNotAllowed);
    keychain->setStatus(InMemoryKeychainBackend::Operation::add, KeychainStatus::interactionNotAllowed);
    out = runTask(service.startWebAuth(WebAuthMode::login));
    ASSERT_TRUE(out.errorAs<KIVKeychainError>());
    // The page count is unchanged, so storing happens before showing and a failure stops the flow.
    EXPECT_EQ(webAuth.shown().size(), shown);

    // No usable base URL.
    keychain->clearStatus(InMemoryKeychainBackend::Operation::update);
    keychain->clearStatus(InMemoryKeychainBackend::Operation::add);
    PKCEAuthService broken(QUrl(QStringLiteral("not a url")), KIVKeychainStore(kNativeService, keychain), identity, webAuth);
    out = runTask(broken.startWebAuth(WebAuthMode::login));
    ASSERT_TRUE(out.errorAs<KIVAPIError>());
    // A base URL that does not parse is reported as invalidResponse, again before any page is
    // shown.
    EXPECT_EQ(out.errorAs<KIVAPIError>()->errorCase(), KIVAPIError::Case::invalidResponse);
    EXPECT_EQ(webAuth.shown().size(), shown);
}

TEST_F(SignInTest, CancelEndsTheWaitAndRemovesTheFlowValues) {
    startAndShow();
    service.cancelWebAuth();
    // Cancel reaches the session once; the count is checked again after a second cancel.
    EXPECT_EQ(webAuth.cancelCount(), 1);
    EXPECT_FALSE(service.isWaitingForWebAuth());
    EXPECT_FALSE(stored(PKCEAuthService::verifierKey) || stored(PKCEAuthService::stateKey));
    // The parked task ends with canceledLogin once cancel has run.
    const auto out = runTask(std::move(*pending));
    ASSERT_TRUE(out.errorAs<WebAuthSessionError>());
    EXPECT_EQ(out.errorAs<WebAuthSessionError>()->sessionCode(), WebAuthSessionError::canceledLogin);
    // A second cancel finds nothing to do.
    service.cancelWebAuth();
    EXPECT_EQ(webAuth.cancelCount(), 1);
}

// The task outlives the service; destroying the service ends the wait with a session error, so
// runTask returns instead of waiting on a session nobody finishes.
TEST_F(SignInTest, ServiceGoneWhileWaitingEndsTheWait) {
    auto owned = std::make_unique<PKCEAuthService>(QUrl(QStringLiteral("https://api.example.test")),
                                                   KIVKeychainStore(kNativeService, keychain), identity, webAuth);
    auto task = owned->startWebAuth(WebAuthMode::login);
    owned.reset();
    const auto out = runTask(std::move(task));
    EXPECT_TRUE(out.errorAs<WebAuthSessionError>());
}

}  // namespace
