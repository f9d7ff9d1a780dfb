#include "Support/PrivateFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Straight from the kernel: writers run on worker threads, and a library's per-thread
// generator would outlive the pool's threads.
QString randomSuffix() {
    unsigned char bytes[8];
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return QStringLiteral("0");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

// "." + the file's name + ".tmp-" + what randomSuffix() makes.
bool isTemporaryName(const char* name, const QByteArray& prefix) {
    const QByteArray entry(name);
    if (!entry.startsWith(prefix)) return false;
    const QByteArray suffix = entry.mid(prefix.size());
    if (suffix == "0") return true;
    if (suffix.size() != 16) return false;
    for (const char c : suffix) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Removes the temporaries of `fileName` in `folder` that no writer holds. Best effort: what
// cannot be listed, opened or removed stays for a later write.
void removeStaleTemporaries(const QString& folder, const QString& fileName) {
    DIR* listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing) return;
    const QByteArray prefix = "." + QFile::encodeName(fileName) + ".tmp-";
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
    }
    const int dirFd = ::dirfd(listing);
    for (const std::string& name : names) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(listing);
}

// After taking the lock on a new temporary: false when a clean-up removed its name first
// (it found the file before the lock was taken).
bool stillNamed(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

namespace PrivateFile {

QString saveErrorDescription(int code, const QString& name, const QString& folder) {
    if (code == EACCES || code == EPERM || code == EROFS) {
        return QStringLiteral("You don\u2019t have permission to save the file \u201c%1\u201d in the folder \u201c%2\u201d.")
            .arg(name, folder);
    }
    if (code == ENOSPC || code == EDQUOT) {
        return QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved because there isn\u2019t enough space.")
            .arg(name);
    }
    return QStringLiteral("The file \u201c%1\u201d couldn\u2019t be saved in the folder \u201c%2\u201d.").arg(name, folder);
}

QString removeErrorDescription(int code, const QString& name) {
    if (code == EACCES || code == EPERM || code == EROFS) {
        return QStringLiteral("\u201c%1\u201d couldn\u2019t be removed because you don\u2019t have permission to access it.")
            .arg(name);
    }
    return QStringLiteral("\u201c%1\u201d couldn\u2019t be removed.").arg(name);
}

std::optional<Failure> writeAtomically(const QString& path, const QByteArray& data,
                                       const FaultHook& fault) {
    const auto injected = [&](Step step, const QString& at) { return fault ? fault(step, at) : 0; };
    const QFileInfo info(path);
    removeStaleTemporaries(info.path(), info.fileName());

    QString tempPath;
    int fd = -1;
    int code = 0;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tempPath = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-") +
                   randomSuffix();
        code = injected(Step::createTemporary, tempPath);
        if (code != 0) return Failure{Step::createTemporary, code};
        const QByteArray nativeTemp = QFile::encodeName(tempPath);
        fd = ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return Failure{Step::createTemporary, errno};
        if (fd < 0) continue;
        // Held until the rename, so another writer's clean-up leaves it alone.
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int error = errno;
            ::unlink(nativeTemp.constData());
            ::close(fd);
            return Failure{Step::createTemporary, error};
        }
        if (!stillNamed(fd, nativeTemp)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return Failure{Step::createTemporary, EEXIST};

    const QByteArray nativeTemp = QFile::encodeName(tempPath);
    const auto abandon = [&](Step step, int error) {
        ::unlink(nativeTemp.constData());
        ::close(fd);
        return Failure{step, error};
    };
    code = injected(Step::write, tempPath);
    if (code == 0 && !writeAll(fd, data)) code = errno;
    if (code != 0) return abandon(Step::write, code);
    code = injected(Step::sync, tempPath);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (code != 0) return abandon(Step::sync, code);
    code = injected(Step::replace, path);
    if (code == 0 && ::rename(nativeTemp.constData(), QFile::encodeName(path).constData()) != 0) {
        code = errno;
    }
    if (code != 0) return abandon(Step::replace, code);
    // Closed only now: the lock must last until the rename. The content is already synced,
    // so a late error of close loses nothing.
    ::close(fd);

    // Make the new entry durable too; a failure here loses nothing already in place.
    const int dirFd = ::open(QFile::encodeName(info.path()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

}  // namespace PrivateFile
