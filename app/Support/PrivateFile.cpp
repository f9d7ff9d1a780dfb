#include "Support/PrivateFile.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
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

QString randomSuffix() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return QStringLiteral("0");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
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
    QString tempPath;
    int fd = -1;
    int code = 0;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tempPath = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-") +
                   randomSuffix();
        code = injected(Step::createTemporary, tempPath);
        if (code != 0) return Failure{Step::createTemporary, code};
        fd = ::open(QFile::encodeName(tempPath).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return Failure{Step::createTemporary, errno};
    }
    if (fd < 0) return Failure{Step::createTemporary, EEXIST};

    const QByteArray nativeTemp = QFile::encodeName(tempPath);
    const auto abandon = [&](Step step, int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(nativeTemp.constData());
        return Failure{step, error};
    };
    code = injected(Step::write, tempPath);
    if (code == 0 && !writeAll(fd, data)) code = errno;
    if (code != 0) return abandon(Step::write, code);
    code = injected(Step::sync, tempPath);
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (code != 0) return abandon(Step::sync, code);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return abandon(Step::write, errno);
    code = injected(Step::replace, path);
    if (code == 0 && ::rename(nativeTemp.constData(), QFile::encodeName(path).constData()) != 0) {
        code = errno;
    }
    if (code != 0) return abandon(Step::replace, code);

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
