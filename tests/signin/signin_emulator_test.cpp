// The whole browser sign-in against the service emulator: the page is fetched the way a
// browser would, its redirect to the callback URL is handed over by a "later launch" through
// the private socket, and the code is exchanged for a session.

#include "SignInTestSupport.h"

#include "ServiceEmulator.h"

#include "Platform/CallbackURLForwarder.h"
#include "Platform/WebAuthBrowser.h"
#include "Services/APIClient/KIVAPIClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QEventLoop>
#include <QTimer>
#include <QUrlQuery>

#include <thread>
#include <vector>

// Not anonymous: the frame of runTask's coroutine holds it (see app/Services/ASYNC.md).
namespace signinemulatortest {

struct SignedIn {
    AuthSession session;
    KIVUser user;
};

}  // namespace signinemulatortest

namespace {

using signinemulatortest::SignedIn;

// What the state object does with a callback URL.
QCoro::Task<SignedIn> finishCallback(PKCEAuthService* service, KIVAPIClient api, QUrl callback) {
    const QString verifier = service->consumeVerifier(callback);
    const QString code = PKCEAuthService::code(callback);
    AuthSession session = co_await api.exchangeAppAuthCode(code, verifier);
    service->clearStoredVerifier();
    KIVUser user = co_await api.currentUser(session.accessToken);
    co_return SignedIn{std::move(session), std::move(user)};
}

QCoro::Task<SignedIn> signIn(PKCEAuthService* service, KIVAPIClient api) {
    const QUrl callback = co_await service->startWebAuth(WebAuthMode::login);
    co_return co_await finishCallback(service, std::move(api), callback);
}

class EmulatorSignInTest : public ::testing::Test {
protected:
    EmulatorSignInTest()
        : keychain(std::make_shared<InMemoryKeychainBackend>()),
          identity(AppSensitiveFileStore::inDirectory(dir.path() + QStringLiteral("/store")),
                   KIVKeychainStore(kNativeService, keychain)),
          receiver(dir.path() + QStringLiteral("/run")) {}

    void SetUp() override {
        ASSERT_TRUE(emulator.listen(0));
        emulator.setAutoApprove(true);
        ASSERT_EQ(receiver.listen(), CallbackURLReceiver::ListenResult::listening);
        QObject::connect(&receiver, &CallbackURLReceiver::urlReceived, &browser, &WebAuthBrowser::handleIncomingURL);
        service = std::make_unique<PKCEAuthService>(emulator.baseUrl(), KIVKeychainStore(kNativeService, keychain),
                                                    identity, browser);
    }
    void TearDown() override {
        for (auto& t : launches) t.join();
    }

    // The browser: loads the page and follows nothing itself; a redirect to an app scheme
    // starts a later launch of the app with that URL, which forwards it and exits.
    bool openInBrowser(const QUrl& url) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            pageStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
            if (location.isEmpty()) return;
            const QString folder = receiver.folder();
            launches.emplace_back([location, folder] { CallbackURLForwarding::forward(location, folder); });
        });
        return true;
    }

    QTemporaryDir dir;
    std::shared_ptr<InMemoryKeychainBackend> keychain;
    KIVDeviceIdentityStore identity;
    kivemu::ServiceEmulator emulator;
    QNetworkAccessManager network;
    int pageStatus = 0;
    std::vector<std::thread> launches;
    WebAuthBrowser browser{[this](const QUrl& url) { return openInBrowser(url); }};
    CallbackURLReceiver receiver;
    std::unique_ptr<PKCEAuthService> service;
};

TEST_F(EmulatorSignInTest, PageCallbackExchangeSession) {
    KIVAPIClient api(emulator.baseUrl());
    const auto out = runTask(signIn(service.get(), api));
    ASSERT_TRUE(out.ok()) << (out.error ? localizedDescription(*out.errorAs<std::exception>()).toStdString() : "");
    EXPECT_EQ(pageStatus, 302);
    EXPECT_FALSE(out.value->session.accessToken.isEmpty());
    EXPECT_FALSE(out.value->session.refreshToken);
    EXPECT_FALSE(out.value->user.email.isEmpty());
    // The flow values are gone after the exchange.
    EXPECT_FALSE(keychain->item(kNativeService, PKCEAuthService::verifierKey));
    EXPECT_FALSE(keychain->item(kNativeService, PKCEAuthService::stateKey));
    // The page got the seven items; the code exchange the proof.
    const auto page = emulator.requestsTo("/auth/app");
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(page.front().query)).queryItems().size(), 7);
    const auto exchange = emulator.requestsTo("/v1/auth/token");
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_TRUE(exchange.front().header("Authorization").isEmpty());
}

TEST_F(EmulatorSignInTest, KivSchemeCallbackArrivesAsAnAppLinkAndStillSignsIn) {
    emulator.setCallbackScheme(QStringLiteral("kiv"));
    QList<QUrl> links;
    QObject::connect(&browser, &WebAuthBrowser::unclaimedURL, [&](const QUrl& url) { links.append(url); });
    auto wait = service->startWebAuth(WebAuthMode::register_);
    // The session waits for "tarnholm"; the "kiv" link goes to the app's own handling.
    QEventLoop loop;
    QObject::connect(&browser, &WebAuthBrowser::unclaimedURL, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(kivtest::hangLimit, &loop, &QEventLoop::quit);
    if (links.isEmpty()) loop.exec();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.front().scheme(), QStringLiteral("kiv"));
    EXPECT_TRUE(service->isWaitingForWebAuth());

    const auto out = runTask(finishCallback(service.get(), KIVAPIClient(emulator.baseUrl()), links.front()));
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.value->session.accessToken.isEmpty());
    service->cancelWebAuth();
    EXPECT_TRUE(runTask(std::move(wait)).errorAs<WebAuthSessionError>());
}

TEST_F(EmulatorSignInTest, TheServiceChecksTheProof) {
    // A callback checked against other flow values than the page's is refused here, and a
    // code exchanged with another verifier is refused by the service.
    auto wait = service->startWebAuth(WebAuthMode::login);
    const auto callback = runTask(std::move(wait));
    ASSERT_TRUE(callback.ok());
    const QString code = PKCEAuthService::code(*callback.value);
    keychain->insert(kNativeService, PKCEAuthService::stateKey, "other");
    EXPECT_EQ(pkceErrorOf([&] { service->consumeVerifier(*callback.value); }), PKCEAuthError::Case::stateMismatch);

    const auto exchanged = runTask(KIVAPIClient(emulator.baseUrl()).exchangeAppAuthCode(code, PKCEAuthService::randomString(64)));
    ASSERT_TRUE(exchanged.errorAs<KIVAPIError>());
    EXPECT_EQ(exchanged.errorAs<KIVAPIError>()->errorCase(), KIVAPIError::Case::http);
}

}  // namespace
