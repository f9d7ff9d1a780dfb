/*
 * Runs the browser-based PKCE sign-in: a random verifier and state are stored in flowStore_, the
 * auth URL carries the verifier's SHA-256 challenge, and a web-auth session is opened whose
 * completion is queued to the main thread to resume a one-shot Wait. A callback URL then goes
 * through consumeVerifier, which checks scheme, host, path and state against the stored state
 * before returning the verifier, and through code, which pulls out the authorization code.
 * sessionSerial_ tickets stop a late completion of an older session from dropping the current one,
 * and cancelWebAuth cancels the session and clears both stored values.
 */
#include "Services/SignIn/PKCEAuthService.h"

#include "Services/APIClient/KIVAPIClient.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <coroutine>

namespace {

// Letters, digits and "-._~", none of which needs percent-encoding in a query; the static_assert
// catches an edit to the string that changes its length.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr int kAlphabetSize = int(sizeof(kAlphabet) - 1);
static_assert(kAlphabetSize == 66);

// Every mode other than register_ is sent as "login".
QString modeValue(WebAuthMode mode) {
    return mode == WebAuthMode::register_ ? QStringLiteral("register") : QStringLiteral("login");
}

struct QueryItem {
    QString name;
    std::optional<QString> value;  // none: the item has no "="
};

// The query items as the platform's URL components read them: split on "&", name and value
// split on the first "=", both percent-decoded ("+" stays a plus).
QList<QueryItem> queryItems(const QUrl& url) {
    QList<QueryItem> items;
    if (!url.hasQuery()) return items;
    // The query is read fully encoded and each part decoded on its own, so "%26" inside a value
    // does not split items: "state=a%26b&code=x" gives state "a&b".
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& part : query.split('&')) {
        const qsizetype eq = part.indexOf('=');
        QueryItem item;
        // A part without "=" keeps a name and no value ("flag"), while "flag=" gives an empty
        // value.
        item.name = QString::fromUtf8(QByteArray::fromPercentEncoding(eq < 0 ? part : part.left(eq)));
        if (eq >= 0) item.value = QString::fromUtf8(QByteArray::fromPercentEncoding(part.mid(eq + 1)));
        items.append(std::move(item));
    }
    return items;
}

}  // namespace

// The one-shot wait on a session: resumed exactly once, on the main thread.
struct PKCEAuthService::Wait {
    std::optional<QUrl> url;
    std::exception_ptr error;
    // Set once by the completion handler; await_ready reads it, so a wait already finished when
    // awaited does not suspend.
    bool done = false;
    // Taken with std::exchange before resuming, so the coroutine resumes at most once.
    std::coroutine_handle<> waiter;

    // Awaited through a pointer: an awaiter may be copied on its way in. Trivially
    // destructible, as GCC 12 may destroy a co_await temporary twice.
    struct Awaiter {
        Wait* wait;
        bool await_ready() const noexcept { return wait->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { wait->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

QString PKCEAuthError::descriptionFor(Case c) {
    switch (c) {
        case Case::unsupportedURL:
            return QStringLiteral("Неподдерживаемый auth callback.");
        case Case::invalidCallback:
            return QStringLiteral("Неверные параметры авторизации от сервера.");
        case Case::stateMismatch:
            return QStringLiteral("Несовпадение параметров безопасности.");
        case Case::missingVerifier:
            return QStringLiteral("Отсутствует PKCE verifier.");
        case Case::webAuthSessionFailed:
            return QStringLiteral("Не удалось открыть безопасный вход через сайт.");
    }
    // Reached only for a value outside the enum; the description is then empty.
    return {};
}

PKCEAuthError::PKCEAuthError(Case c) : KIVError(descriptionFor(c)), case_(c) {}

PKCEAuthService::PKCEAuthService(QUrl apiBaseURL, KIVKeychainStore flowStore,
                                 KIVDeviceIdentityStore identityStore, WebAuthSessionFactory& webAuth,
                                 QObject* parent)
    : QObject(parent),
      apiBaseURL_(std::move(apiBaseURL)),
      flowStore_(std::move(flowStore)),
      identityStore_(std::move(identityStore)),
      webAuth_(webAuth) {}

PKCEAuthService::~PKCEAuthService() = default;

QString PKCEAuthService::randomString(int length) {
    QByteArray bytes(length, Qt::Uninitialized);
    // A result other than 1 counts as failure; length 0 skips the call and yields an empty string.
    if (length > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), length) != 1) {
        // Never fall back to a predictable value.
        throw PKCEAuthError(PKCEAuthError::Case::webAuthSessionFailed);
    }
    QString out;
    out.reserve(length);
    // Each byte picks a character by its value modulo 66: byte 200 gives 200 % 66 = 2, which is
    // 'C'.
    for (char byte : std::as_const(bytes)) out.append(QLatin1Char(kAlphabet[uchar(byte) % kAlphabetSize]));
    return out;
}

// SHA-256 of the verifier's UTF-8 bytes in unpadded Base64URL, so the 32-byte digest becomes 43
// characters.
QString PKCEAuthService::challenge(const QString& verifier) {
    const QByteArray input = verifier.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.constData(), size_t(input.size()), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw PKCEAuthError(PKCEAuthError::Case::webAuthSessionFailed);
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(size))
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl PKCEAuthService::makeWebAuthURL(WebAuthMode mode) const {
    const QString verifier = randomString(64);
    const QString state = randomString(16);
    // Both values are stored before the URL is checked, so each call replaces whatever an earlier
    // flow left.
    flowStore_.setData(verifier.toUtf8(), verifierKey);
    flowStore_.setData(state.toUtf8(), stateKey);

    QUrl url = apiBaseURL_;
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) throw KIVAPIError::invalidResponse();
    // The path keeps its encoded form and gets a trailing slash, so ".../api" and ".../api/" both
    // end in "/api/auth/app".
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/')) path += u'/';
    url.setPath(path + QStringLiteral("auth/app"), QUrl::StrictMode);

    const QList<std::pair<QString, QString>> items = {
        {QStringLiteral("client_id"), QStringLiteral("kiv_app")},
        {QStringLiteral("code_challenge"), challenge(verifier)},
        {QStringLiteral("state"), state},
        {QStringLiteral("device_id"), identityStore_.getOrCreateDeviceId()},
        {QStringLiteral("device_name"), QStringLiteral("Mac")},
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("mode"), modeValue(mode)},
    };
    QStringList query;
    for (const auto& [name, value] : items) {
        // Values are percent-encoded, leaving only the unreserved characters as is; names are
        // fixed ASCII and go out unchanged.
        query.append(name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
    }
    url.setQuery(query.join(u'&'), QUrl::StrictMode);
    if (!url.isValid()) throw KIVAPIError::invalidResponse();
    return url;
}

QCoro::Task<QUrl> PKCEAuthService::startWebAuth(WebAuthMode mode) {
    // Failures before the wait reach the caller through the task, like those after it.
    try {
        return awaitWebAuth(showWebAuth(mode), nullptr);
    } catch (...) {
        return awaitWebAuth(nullptr, std::current_exception());
    }
}

std::shared_ptr<PKCEAuthService::Wait> PKCEAuthService::showWebAuth(WebAuthMode mode) {
    const QUrl url = makeWebAuthURL(mode);

    // Shared by the completion handler and the awaiting coroutine, so it outlives whichever
    // finishes first.
    auto wait = std::make_shared<Wait>();
    // Each session takes a new ticket; only the handler of the latest one resets webAuthSession_,
    // so a replaced session's late completion leaves the newer session alone.
    const OperationGeneration::Ticket serial = sessionSerial_.next();
    QPointer<PKCEAuthService> self(this);
    // The session may finish on any thread and from inside its own calls: the handler only
    // schedules the rest on the main thread.
    WebAuthCompletion completion = [wait, self, serial](std::optional<QUrl> callbackURL, std::exception_ptr error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [wait, self, serial, callbackURL = std::move(callbackURL), error]() mutable {
                // The QPointer is null once the service is destroyed; the wait is still completed.
                if (self && self->sessionSerial_.isCurrent(serial)) self->webAuthSession_.reset();
                // A second completion is ignored.
                if (wait->done) return;
                wait->done = true;
                wait->url = std::move(callbackURL);
                wait->error = error;
                // Resumes only a coroutine already suspended; otherwise the later await sees done
                // and does not suspend.
                if (auto waiter = std::exchange(wait->waiter, {})) waiter.resume();
            },
            Qt::QueuedConnection);
    };

    // The session is kept before start; a completion is queued to the main thread, so it runs
    // after this assignment and can reset it.
    webAuthSession_ = webAuth_.makeSession(url, callbackScheme, std::move(completion));
    if (!webAuthSession_->start()) {
        webAuthSession_.reset();
        throw PKCEAuthError(PKCEAuthError::Case::webAuthSessionFailed);
    }
    return wait;
}

// Holds only the wait: the service may be gone by the time the session finishes.
QCoro::Task<QUrl> PKCEAuthService::awaitWebAuth(std::shared_ptr<Wait> wait, std::exception_ptr failure) {
    // A failure from showWebAuth surfaces here, inside the task.
    if (failure) std::rethrow_exception(failure);
    co_await Wait::Awaiter{wait.get()};
    // A URL takes precedence over an error; with neither, the result is invalidCallback.
    if (wait->url) co_return *wait->url;
    if (wait->error) std::rethrow_exception(wait->error);
    throw PKCEAuthError(PKCEAuthError::Case::invalidCallback);
}

void PKCEAuthService::cancelWebAuth() {
    // The session is moved out first, so the member is already empty while cancel runs.
    if (auto session = std::move(webAuthSession_)) session->cancel();
    clearStoredVerifier();
}

void PKCEAuthService::clearStoredVerifier() const {
    // Each key is deleted on its own, so a failure on one still tries the other.
    for (const QString& key : {verifierKey, stateKey}) {
        try {
            flowStore_.deleteAccount(key);
        } catch (...) {
            // A value that cannot be removed is replaced by the next sign-in.
        }
    }
}

std::optional<QString> PKCEAuthService::storedText(const QString& key) const {
    const std::optional<QByteArray> bytes = flowStore_.data(key, false);
    if (!bytes) return std::nullopt;
    // A stateless UTF-8 decode; bytes that are not valid UTF-8 give no text instead of text with
    // replacement characters, which callers report as a mismatch or a missing verifier.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString PKCEAuthService::consumeVerifier(const QUrl& callbackURL) const {
    using C = PKCEAuthError::Case;
    const QString scheme = callbackURL.scheme();
    if (scheme != QLatin1String("tarnholm") && scheme != QLatin1String("kiv")) throw PKCEAuthError(C::unsupportedURL);
    if (callbackURL.host() != QLatin1String("auth")) throw PKCEAuthError(C::unsupportedURL);
    if (!callbackURL.path().startsWith(QLatin1String("/callback"))) throw PKCEAuthError(C::unsupportedURL);

    // Items without a value do not count; of repeated ones the first with a value does.
    std::optional<QString> state;
    // Example: "state&state=&state=b" skips the first item, takes the empty second and stops, so
    // the result is invalidCallback.
    for (const QueryItem& item : queryItems(callbackURL)) {
        if (item.name == QLatin1String("state") && item.value) {
            state = item.value;
            break;
        }
    }
    if (!state || state->isEmpty()) throw PKCEAuthError(C::invalidCallback);

    const std::optional<QString> storedState = storedText(stateKey);
    // Exact comparison; a missing stored state, or one that is not valid UTF-8, is a mismatch.
    if (!storedState || *storedState != *state) throw PKCEAuthError(C::stateMismatch);

    const std::optional<QString> verifier = storedText(verifierKey);
    if (!verifier || verifier->isEmpty()) throw PKCEAuthError(C::missingVerifier);
    // Both stored values stay in place; only clearStoredVerifier removes them.
    return *verifier;
}

QString PKCEAuthService::code(const QUrl& callbackURL) {
    // Only the first item named "code" counts: if it has no value or an empty one, the result is
    // invalidCallback even when a later "code" has one. The URL itself is not checked here.
    for (const QueryItem& item : queryItems(callbackURL)) {
        if (item.name != QLatin1String("code")) continue;
        if (!item.value || item.value->isEmpty()) break;
        return *item.value;
    }
    throw PKCEAuthError(PKCEAuthError::Case::invalidCallback);
}
