/*
 * Keeps one JSON record per normalized location and routing mode, and writes the helper daemon's
 * configuration file. save turns a tunnel into a record tagged with this cache's account, creates
 * the missing folders and replaces the file. load reads the file with a bounded read, decodes it
 * and drops it unless its account matches. forAccount returns a copy with another account, so each
 * copy only sees its own records. Failed writes throw VPNProfileFileError with the errno and path,
 * while load turns every failure into a missing record.
 */
#include "Services/Provisioning/VPNProfileCache.h"

#include "Support/BoundedFile.h"
#include "Support/PrivateFile.h"
#include "Support/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

[[noreturn]] void fail(int code, const QString& path) { throw VPNProfileFileError(code, path); }

// Creates the folder and any missing parents with the default mode.
void createFolders(const QString& folder) {
    // Example: "/Users/a/.kiv" splits into "", "Users", "a" and ".kiv". The empty first part is
    // skipped, and mkdir runs on "/Users", "/Users/a" and "/Users/a/.kiv" in turn.
    const QStringList parts = QDir::cleanPath(folder).split(u'/');
    QString partial;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        partial += parts[i];
        if (!parts[i].isEmpty() && ::mkdir(nativePath(partial).constData(), 0777) != 0) {
            int code = errno;
            struct stat st {};
            // An existing entry is accepted only when it is a directory; a file in the way becomes
            // ENOTDIR. Any other errno stops the walk at the part reached so far.
            if (code == EEXIST) {
                if (::stat(nativePath(partial).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    code = 0;
                } else {
                    code = ENOTDIR;
                }
            }
            if (code != 0) fail(code, partial);
        }
        if (i + 1 < parts.size()) partial += u'/';
    }
}

// Replaces `path` through the shared private-file writer (0600 from the first byte, atomic
// rename), then sets the mode once more, as the file may have existed with another mode.
void writePrivateFile(const QString& path, const QByteArray& data) {
    if (const auto failure = PrivateFile::writeAtomically(path, data)) fail(failure->code, path);
    if (::chmod(nativePath(path).constData(), 0600) != 0) fail(errno, path);
}

}  // namespace

VPNProfileFileError::VPNProfileFileError(int code, const QString& path)
    : KIVError(PrivateFile::saveErrorDescription(code, QFileInfo(path).fileName(), QFileInfo(QFileInfo(path).path()).fileName())), code_(code), path_(path) {}

VPNProfileCache::VPNProfileCache(KIVAppLocations locations) : locations_(std::move(locations)) {}

VPNProfileCache VPNProfileCache::forAccount(QString accountId) const {
    // The copy keeps the same locations; only the account changes.
    VPNProfileCache copy = *this;
    copy.accountId_ = std::move(accountId);
    return copy;
}

QString VPNProfileCache::normalized(const QString& locationId) {
    const QString id = KIVText::lowercased(KIVText::trimmedWhitespaceAndNewlines(locationId));
    return id.isEmpty() ? QStringLiteral("de") : id;
}

QString VPNProfileCache::appDataPath() const { return locations_.nativeFolder(); }

QString VPNProfileCache::cacheFolderPath() const { return appDataPath() + QStringLiteral("/profiles"); }

QString VPNProfileCache::cacheFilePath(const QString& locationId, VpnRoutingMode routingMode) const {
    // "/" never reaches the file name, so no id names a file outside the cache folder.
    QString name = normalized(locationId) + u'-' + EnumText<VpnRoutingMode>::raw(routingMode) + QStringLiteral(".json");
    // The whole name is scanned, so "us/west" with any mode becomes "us-west-<mode>.json" inside
    // the cache folder.
    name.replace(u'/', u'-');
    return cacheFolderPath() + u'/' + name;
}

QString VPNProfileCache::helperConfigFolderPath() const { return QFileInfo(helperConfigPath()).path(); }

QString VPNProfileCache::helperConfigPath() const { return locations_.helperConfigPath(); }

void VPNProfileCache::writeHelperConfig(const QString& config) const {
    createFolders(helperConfigFolderPath());
    writePrivateFile(helperConfigPath(), config.toUtf8());
}

std::optional<PreparedTunnelCacheRecord> VPNProfileCache::load(const QString& locationId,
                                                               VpnRoutingMode routingMode) const {
    const BoundedFile::Read file = BoundedFile::read(cacheFilePath(locationId, routingMode));
    if (!file.ok()) return std::nullopt;
    std::optional<PreparedTunnelCacheRecord> record;
    try {
        // Any exception from decoding counts as a missing record, just like an unreadable file.
        record = decodeJson<PreparedTunnelCacheRecord>(file.bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A cache with no account accepts only records with no account, and the reverse holds too.
    if (record->accountId != accountId_) return std::nullopt;
    return record;
}

void VPNProfileCache::save(const PreparedTunnel& tunnel) const {
    const PreparedTunnelCacheRecord record = PreparedTunnelCacheRecord::fromTunnel(tunnel, accountId_);
    // The folders are created before the write, and the record is encoded before the file is
    // replaced.
    createFolders(cacheFolderPath());
    const QByteArray bytes = encodeJson(record);
    // The path goes through normalized() just as in load, so a tunnel saved for "DE " is found by
    // load("de").
    writePrivateFile(cacheFilePath(tunnel.locationId, tunnel.routingMode), bytes);
}
