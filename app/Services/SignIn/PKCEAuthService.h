#pragma once

#include "Platform/WebAuthSession.h"
#include "Services/Storage/KIVDeviceIdentityStore.h"
#include "Services/Storage/KIVKeychainStore.h"
#include "Support/KIVError.h"
#include "Support/OperationGeneration.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

// What the sign-in page is opened for; sent as its "mode".
enum class WebAuthMode {
    login,
    register_,  // "register" is a reserved word of the language
};

// The browser sign-in's errors, each with its fixed text.
class PKCEAuthError : public KIVError {
public:
    enum class Case { unsupportedURL, invalidCallback, stateMismatch, missingVerifier, webAuthSessionFailed };

    explicit PKCEAuthError(Case c);

    Case errorCase() const { return case_; }
    bool operator==(const PKCEAuthError& other) const { return case_ == other.case_; }

    static QString descriptionFor(Case c);

private:
    Case case_;
};

// Browser sign-in with a PKCE proof (S256): builds the sign-in page URL, shows it through
// the web-authentication layer, and checks the callback against the values it issued. The
// verifier and state of the flow in progress live in the keychain, never in settings, files
// or logs. Main thread only.
class PKCEAuthService : public QObject {
    Q_OBJECT
public:
    static inline const QString verifierKey = QStringLiteral("kiv.auth.pkce.verifier");
    static inline const QString stateKey = QStringLiteral("kiv.auth.pkce.state");
    static inline const QString callbackScheme = QStringLiteral("tarnholm");

    // `webAuth` must outlive the service.
    PKCEAuthService(QUrl apiBaseURL, KIVKeychainStore flowStore, KIVDeviceIdentityStore identityStore,
                    WebAuthSessionFactory& webAuth, QObject* parent = nullptr);
    ~PKCEAuthService() override;

    const QUrl& apiBaseURL() const { return apiBaseURL_; }

    // Stores a new verifier and state, shows the sign-in page and returns the callback URL.
    // Throws KIVAPIError::invalidResponse (no URL), the store's error (flow values not
    // stored), PKCEAuthError::webAuthSessionFailed (not shown, or no secure random bytes),
    // the session's own error (closed, cancelled) or PKCEAuthError::invalidCallback.
    QCoro::Task<QUrl> startWebAuth(WebAuthMode mode);

    // Ends the page being shown, if any, and removes both flow values.
    void cancelWebAuth();

    // Checks the callback URL against the stored flow values and returns the verifier;
    // removes nothing. Throws PKCEAuthError.
    QString consumeVerifier(const QUrl& callbackURL) const;

    // The first "code" item of the URL's query. Throws PKCEAuthError::invalidCallback.
    static QString code(const QUrl& callbackURL);

    // Removes both flow values (the verifier first); failures are ignored.
    void clearStoredVerifier() const;

    bool isWaitingForWebAuth() const { return webAuthSession_ != nullptr; }

    // `length` characters of the 66 unreserved URL characters, one secure random byte each.
    // Throws PKCEAuthError::webAuthSessionFailed when the random source fails.
    static QString randomString(int length);
    // Base64URL of SHA-256 of the verifier's UTF-8 bytes, without padding (43 characters).
    static QString challenge(const QString& verifier);

private:
    struct Wait;
    // The part of startWebAuth before the wait; plain code, so that no closure lives in a
    // coroutine frame (GCC 12 destroys such closures twice).
    std::shared_ptr<Wait> showWebAuth(WebAuthMode mode);
    static QCoro::Task<QUrl> awaitWebAuth(std::shared_ptr<Wait> wait, std::exception_ptr failure);

    QUrl makeWebAuthURL(WebAuthMode mode) const;
    std::optional<QString> storedText(const QString& key) const;

    QUrl apiBaseURL_;
    KIVKeychainStore flowStore_;
    KIVDeviceIdentityStore identityStore_;
    WebAuthSessionFactory& webAuth_;
    std::unique_ptr<WebAuthSession> webAuthSession_;
    OperationGeneration sessionSerial_;
};
