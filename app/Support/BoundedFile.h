#pragma once

#include <QByteArray>
#include <QString>

// Whole files read with a bound: a file the application keeps, or the desktop's own, may have
// been replaced by something far larger (or by a device that never ends), and reading it must
// neither take the memory nor hold up the thread for ever.
namespace BoundedFile {

// Well above anything the application stores, the same bound as a reply of the service.
inline constexpr qint64 defaultMaxBytes = 16 * 1024 * 1024;

struct Read {
    enum class Outcome { read, missing, tooLarge, failed };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;  // only when read
    QString error;     // the platform's text when not read, empty when missing

    bool ok() const { return outcome == Outcome::read; }
};

// Reads `path` to its end when it holds at most `maxBytes`; never reads more than one byte
// past the bound.
Read read(const QString& path, qint64 maxBytes = defaultMaxBytes);

}  // namespace BoundedFile
