#pragma once

#include "Models/VpnRecords.h"
#include "Platform/KIVAppLocations.h"
#include "Services/Provisioning/PreparedTunnelCacheRecord.h"
#include "Support/KIVError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A failed file operation of the profile cache or the helper's configuration file: the
// system's error number and the file's name (names only: the files hold private keys).
class VPNProfileFileError : public KIVError {
public:
    VPNProfileFileError(int code, const QString& path);

    int code() const { return code_; }
    const QString& path() const { return path_; }

private:
    int code_;
    QString path_;
};

// The last prepared tunnel per location and routing mode, in "KIV Native/profiles" of the
// Application Support folder, and the helper's configuration file "~/.kiv/kiv.conf".
// Both hold the tunnel's private key: every file is written atomically with mode 0600.
//
// The folder belongs to the system user, whoever is signed in: each record names the account
// it was prepared for, and a cache that serves one account takes a record of another account
// (or of none) for missing, so one account's device and keys never serve another.
class VPNProfileCache {
public:
    explicit VPNProfileCache(KIVAppLocations locations);

    // A copy that serves the account `accountId` (the signed-in user's id).
    VPNProfileCache forAccount(QString accountId) const;
    const std::optional<QString>& accountId() const { return accountId_; }

    // Rewrites "kiv.conf" with `config` as UTF-8, creating ".kiv" when missing. Throws
    // VPNProfileFileError.
    void writeHelperConfig(const QString& config) const;

    // The record of a location and routing mode, or nothing for any problem, a record of
    // another account included.
    std::optional<PreparedTunnelCacheRecord> load(const QString& locationId, VpnRoutingMode routingMode) const;

    // Replaces the record of the tunnel's location and routing mode, as this cache's account's.
    // Throws VPNProfileFileError.
    void save(const PreparedTunnel& tunnel) const;

    // Trimmed and lower-cased; "de" when nothing is left.
    static QString normalized(const QString& locationId);

    QString appDataPath() const;
    QString cacheFolderPath() const;
    QString cacheFilePath(const QString& locationId, VpnRoutingMode routingMode) const;
    QString helperConfigFolderPath() const;
    // The absolute path the helper installation hands to the daemon.
    QString helperConfigPath() const;

private:
    KIVAppLocations locations_;
    std::optional<QString> accountId_;
};
