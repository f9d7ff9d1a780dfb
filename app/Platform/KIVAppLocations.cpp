/*
 * Fills in the per-user locations from the process: the user database for name and home, the
 * platform's standard data folder, the XDG environment variables and the runtime folder, with
 * fallbacks when these are missing or unusable. The helpers in the anonymous namespace each
 * resolve one value and standard() combines them; home is resolved first because the XDG fallbacks
 * are built on it.
 */
#include "Platform/KIVAppLocations.h"

#include "Platform/BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

struct UserEntry {
    QString name;
    QString home;
};

UserEntry userDatabaseEntry() {
    // sysconf answers -1 when the limit is indeterminate; the buffer then falls back to 16384
    // bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    UserEntry user;
    // When the lookup fails or finds no entry, both fields stay empty and standard() falls back to
    // QDir::homePath().
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_name) user.name = QFile::decodeName(found->pw_name);
        if (found->pw_dir) user.home = QFile::decodeName(found->pw_dir);
    }
    return user;
}

QString absoluteFolder(const QString& folder) {
    // A relative folder is taken from the root: "home/me" becomes "/home/me", and an empty one
    // becomes "/".
    return QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : u'/' + folder);
}

// The runtime folder only when it is the user's own and nobody else may enter it.
bool isPrivateRuntimeFolder(const QString& folder) {
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder fails the directory test. Mode
    // 0700 passes; 0755 has bits in 077 and fails.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString xdgFolder(const char* variable, const QString& home, const char* fallback) {
    const QString value = qEnvironmentVariable(variable);
    // A relative or empty value is ignored: XDG_CONFIG_HOME="conf" gives home + "/.config".
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return home + u'/' + QLatin1String(fallback);
}

}  // namespace

QString KIVAppLocations::nativeFolder() const {
    return applicationSupport + QStringLiteral("/KIV Native");
}

QString KIVAppLocations::helperConfigPath() const {
    return absoluteFolder(home) + QStringLiteral("/.kiv/kiv.conf");
}

KIVAppLocations KIVAppLocations::standard() {
    KIVAppLocations l;
    const UserEntry user = userDatabaseEntry();
    l.userName = user.name;
    l.home = absoluteFolder(user.home.isEmpty() ? QDir::homePath() : user.home);

    l.applicationSupport = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (l.applicationSupport.isEmpty()) {
        l.applicationSupport = l.home + QStringLiteral("/Library/Application Support");
    }
    l.xdgConfigHome = xdgFolder("XDG_CONFIG_HOME", l.home, ".config");
    l.xdgDataHome = xdgFolder("XDG_DATA_HOME", l.home, ".local/share");

    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without a private runtime folder the socket folder goes to the temporary folder, named per
    // effective user, e.g. "/tmp/kiv-native-501" for uid 501.
    l.callbackSocketFolder = isPrivateRuntimeFolder(runtime)
                                 ? runtime + QStringLiteral("/kiv-native")
                                 : QDir::tempPath() + QStringLiteral("/kiv-native-") +
                                       QString::number(::geteuid());

    l.applicationPath = QCoreApplication::applicationFilePath();
    l.bundleResources = BundleInfo::resourcesDirectory().value_or(QString());
    l.bundleInfoFile = BundleInfo::infoFilePath();
    return l;
}
