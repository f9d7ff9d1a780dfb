#include "Services/DeepLinks/DeepLinkRegistrationService.h"

#include "Services/Startup/StartupService.h"
#include "Support/BoundedFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace DeepLinkRegistrationService {

namespace {

const QByteArray kDefaultGroup = "[Default Applications]";

// Writes the whole file in one step; the reason on failure.
QString replaceFile(const QString& path, const QByteArray& content) {
    if (!QDir().mkpath(QFileInfo(path).path())) {
        return QStringLiteral("cannot create folder %1").arg(QFileInfo(path).path());
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    if (file.write(content) != content.size()) return file.errorString();
    if (!file.commit()) return file.errorString();
    return {};
}

QString readFile(const QString& path, QByteArray* content) {
    BoundedFile::Read file = BoundedFile::read(path);
    // One that cannot be read whole is not rewritten: the user's other entries would be lost.
    if (file.outcome == BoundedFile::Read::Outcome::failed || file.outcome == BoundedFile::Read::Outcome::tooLarge) {
        return file.error;
    }
    *content = std::move(file.bytes);
    return {};
}

// xdg-open without a desktop environment takes the Exec line's first word as it stands, quotes
// included, and then finds no such program: a path that needs no quoting goes in bare.
QString linkExecProgram(const QString& applicationPath) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%");
    for (QChar c : applicationPath)
        if (reserved.contains(c)) return StartupService::execValue(applicationPath);
    return applicationPath;
}

}  // namespace

QByteArray desktopEntry(const QString& applicationPath) {
    QByteArray entry;
    try {
        // The launch-at-login entry checks and quotes a program path by the same rules.
        StartupService::desktopEntry(applicationPath);
    } catch (const StartupServiceError&) {
        return {};
    }
    QString text = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=KIV\n"
        "Comment=KIV VPN\n"
        "Exec=%1 %u\n"
        "Terminal=false\n"
        "Categories=Network;\n"
        "MimeType=");
    text = text.arg(linkExecProgram(applicationPath));
    for (const QString& scheme : schemes) text += QStringLiteral("x-scheme-handler/") + scheme + u';';
    text += u'\n';
    return text.toUtf8();
}

QByteArray withDefaultHandler(const QByteArray& mimeapps, const QString& scheme) {
    const QByteArray key = "x-scheme-handler/" + scheme.toUtf8();
    const QByteArray line = key + '=' + desktopEntryName.toUtf8();
    QList<QByteArray> lines = mimeapps.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();

    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() == kDefaultGroup) {
            group = i;
            break;
        }
    }
    if (group < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines.append(QByteArray());
        lines.append(kDefaultGroup);
        lines.append(line);
    } else {
        qsizetype end = group + 1;
        bool replaced = false;
        for (; end < lines.size() && !lines[end].trimmed().startsWith('['); ++end) {
            const QByteArray trimmed = lines[end].trimmed();
            const qsizetype eq = trimmed.indexOf('=');
            if (eq > 0 && trimmed.left(eq).trimmed() == key) {
                if (!replaced) {
                    lines[end] = line;
                    replaced = true;
                } else {
                    lines[end] = QByteArray();  // a duplicate key would be ambiguous
                }
            }
        }
        if (!replaced) {
            // Right after the group's last entry, before any blank lines that end it.
            qsizetype at = end;
            while (at > group + 1 && lines[at - 1].trimmed().isEmpty()) --at;
            lines.insert(at, line);
        }
    }
    return lines.join('\n') + '\n';
}

void registerPreferredHandlers(const Locations& locations, const Log& log) {
    const auto failed = [&](const QString& scheme, const QString& reason) {
        if (log) {
            log(QStringLiteral("KIV failed to register %1 deep link handler at %2: %3")
                    .arg(scheme, locations.applicationPath, reason));
        }
    };

    // The entry first: a default handler that names no entry leads nowhere.
    const QByteArray entry = desktopEntry(locations.applicationPath);
    QString entryFailure;
    if (entry.isEmpty()) {
        entryFailure = QStringLiteral("the application's path is not known");
    } else if (locations.xdgDataHome.isEmpty()) {
        entryFailure = QStringLiteral("no applications folder");
    } else {
        entryFailure = replaceFile(locations.xdgDataHome + QStringLiteral("/applications/") + desktopEntryName, entry);
    }
    if (!entryFailure.isEmpty()) {
        for (const QString& scheme : schemes) failed(scheme, entryFailure);
        return;
    }

    const QString listPath = locations.xdgConfigHome + QStringLiteral("/mimeapps.list");
    for (const QString& scheme : schemes) {
        QByteArray current;
        QString failure = locations.xdgConfigHome.isEmpty() ? QStringLiteral("no configuration folder")
                                                             : readFile(listPath, &current);
        if (failure.isEmpty()) failure = replaceFile(listPath, withDefaultHandler(current, scheme));
        if (!failure.isEmpty()) failed(scheme, failure);
    }
}

}  // namespace DeepLinkRegistrationService
