#include "Support/BoundedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace BoundedFile {

Read read(const QString& path, qint64 maxBytes) {
    QFile file(path);
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return {Read::Outcome::failed, {}, file.errorString()};
    }
    // In pieces rather than by the size the file claims: a device or a growing file claims
    // none, or less than it gives.
    constexpr qint64 piece = 64 * 1024;
    QByteArray bytes;
    while (true) {
        const qint64 room = std::min(piece, maxBytes + 1 - bytes.size());
        const qsizetype before = bytes.size();
        bytes.resize(before + room);
        const qint64 n = file.read(bytes.data() + before, room);
        if (n < 0) return {Read::Outcome::failed, {}, file.errorString()};
        bytes.resize(before + n);
        if (bytes.size() > maxBytes) {
            return {Read::Outcome::tooLarge, {}, QString::fromLocal8Bit(std::strerror(EFBIG))};
        }
        if (n == 0) break;
    }
    return {Read::Outcome::read, std::move(bytes), {}};
}

}  // namespace BoundedFile
