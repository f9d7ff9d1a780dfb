/*
 * Stores the signed-in session as JSON in up to six places and reads it back in a fixed order: the
 * two files, then the two native keychain items, then the two legacy items, each tried under the
 * session key before the history key. A session found only in a keychain is written back through
 * saveSession, so the next load finds it in the files. Every read goes through sessionFrom, so
 * bytes that are not UTF-8, or not a decodable session, count the same as an empty place.
 */
#include "Services/Storage/KIVSessionStore.h"

#include "Services/Storage/StoredText.h"

namespace {

// A place's bytes as a session: UTF-8 text holding the session's JSON; anything else is a miss.
std::optional<AuthSession> sessionFrom(const std::optional<QByteArray>& bytes) {
    if (!bytes) return std::nullopt;
    auto text = StoredText::utf8(*bytes);
    if (!text) return std::nullopt;
    try {
        return decodeJson<AuthSession>(text->toUtf8());
    } catch (const JsonDecodeError&) {
        // Only a JSON decode error becomes a miss; any other exception leaves the function.
        return std::nullopt;
    }
}

}  // namespace

KIVSessionStore::KIVSessionStore(AppSensitiveFileStore fileStore, KIVKeychainStore nativeKeychain,
                                 KIVKeychainStore legacyKeychain, QString sessionKey,
                                 QString historyKey)
    : sessionKey_(std::move(sessionKey)),
      historyKey_(std::move(historyKey)),
      fileStore_(std::move(fileStore)),
      nativeKeychain_(std::move(nativeKeychain)),
      legacyKeychain_(std::move(legacyKeychain)) {}

std::optional<AuthSession> KIVSessionStore::readNativeKeychainSession(const QString& key) const {
    return sessionFrom(nativeKeychain_.data(key, false));
}

std::optional<AuthSession> KIVSessionStore::readLegacySession(const QString& key) const {
    return sessionFrom(legacyKeychain_.data(key, false));
}

std::optional<AuthSession> KIVSessionStore::loadSession() const {
    // A session found in a file returns at once and is not copied anywhere.
    for (const QString& key : {sessionKey_, historyKey_}) {
        if (auto session = sessionFrom(fileStore_.storedData(key))) return session;
    }
    std::optional<AuthSession> found;
    for (const QString& key : {sessionKey_, historyKey_}) {
        // The guard stops further reads once one item has decoded, so the session key's item wins
        // over the history key's.
        if (!found) found = readNativeKeychainSession(key);
    }
    for (const QString& key : {sessionKey_, historyKey_}) {
        if (!found) found = readLegacySession(key);
    }
    if (!found) return std::nullopt;
    try {
        // The write-back also overwrites both native items, even when the session came from the
        // legacy service.
        saveSession(*found);
    } catch (const std::exception&) {
        // The copy is a convenience; the session found is returned either way.
    }
    return found;
}

bool KIVSessionStore::hasStoredNativeSession() const {
    for (const QString& key : {sessionKey_, historyKey_}) {
        if (fileStore_.storedData(key)) return true;
    }
    // Unlike loadSession, bytes count here without being decoded, so an undecodable item still
    // reports a stored session.
    for (const KIVKeychainStore* keychain : {&nativeKeychain_, &legacyKeychain_}) {
        for (const QString& key : {sessionKey_, historyKey_}) {
            if (keychain->data(key, false)) return true;
        }
    }
    return false;
}

void KIVSessionStore::saveSession(const AuthSession& session) const {
    const QByteArray bytes = StoredText::utf8RoundTrip(encodeJson(session));
    // Only this write can throw out of saveSession; when it fails, the history file and the
    // keychain items keep their older content.
    fileStore_.setData(bytes, sessionKey_);
    try {
        fileStore_.setData(bytes, historyKey_);
    } catch (const KIVError&) {
    }
    for (const QString& key : {sessionKey_, historyKey_}) {
        try {
            nativeKeychain_.setData(bytes, key);
        } catch (const KIVError&) {
        }
    }
}

void KIVSessionStore::clearStoredSession() const {
    try {
        // If the session file's delete throws, the history file's delete is not attempted either.
        fileStore_.deleteKey(sessionKey_);
        fileStore_.deleteKey(historyKey_);
    } catch (const KIVError&) {
        // A file that could not be removed keeps the keychain copies as they are.
        return;
    }
    for (const QString& key : {sessionKey_, historyKey_}) {
        try {
            nativeKeychain_.deleteAccount(key);
        } catch (const KIVError&) {
        }
    }
}
