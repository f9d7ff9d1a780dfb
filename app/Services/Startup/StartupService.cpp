/*
 * Writes and removes the desktop autostart entry that launches the program at login.
 * setEnabled(true) first builds the entry text, so a bad application path fails before anything
 * touches disk. It then creates each missing folder of the autostart path and writes the file
 * atomically through PrivateFile; setEnabled(false) unlinks the file. Before each file step the
 * optional fault hook may return an errno, which is handled exactly as if the system call had
 * failed. Failures become StartupFileError with PrivateFile's texts.
 */
#include "Services/Startup/StartupService.h"

#include "Support/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// POSIX calls take the path in the local 8-bit file-name encoding.
QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// These names feed the error texts: "/home/u/.config/autostart/x.desktop" gives "x.desktop" as
// lastComponent and "autostart" as parentName.
QString lastComponent(const QString& path) { return QFileInfo(path).fileName(); }
QString parentName(const QString& path) { return QFileInfo(QFileInfo(path).path()).fileName(); }

// The value escapes of every desktop-entry string; applied after the Exec quoting, so a
// backslash of the quoted argument ends up as four in the file.
QString escapeValue(const QString& text) {
    // Only backslash, newline, tab and carriage return are rewritten; "a<tab>b" becomes "a\tb"
    // written as backslash and the letter t, and every other character is copied unchanged.
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
            case u'\\':
                out += QStringLiteral("\\\\");
                break;
            case u'\n':
                out += QStringLiteral("\\n");
                break;
            case u'\t':
                out += QStringLiteral("\\t");
                break;
            case u'\r':
                out += QStringLiteral("\\r");
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Characters an entry cannot carry even escaped.
bool hasUnwritableCharacter(const QString& path) {
    // Newline, tab and carriage return pass here because escapeValue writes them as escapes; any
    // other C0 control or DEL rejects the path.
    for (QChar c : path) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\t' || u == u'\r') continue;
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

}  // namespace

StartupService::StartupService(QString autostartFolder, QString applicationPath, FaultHook fault, QString label)
    : autostartFolder_(std::move(autostartFolder)),
      applicationPath_(std::move(applicationPath)),
      label_(std::move(label)),
      faultHook_(std::move(fault)) {}

QString StartupService::launchAgentPath() const {
    // The parts are joined as they stand, so a folder given with a trailing slash yields a double
    // slash in the path.
    return autostartFolder_ + u'/' + label_ + QStringLiteral(".desktop");
}

bool StartupService::isEnabled() const {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink at the location still counts as enabled;
    // any lstat failure, a permission error included, reads as disabled.
    return ::lstat(nativePath(launchAgentPath()).constData(), &st) == 0;
}

QString StartupService::execValue(const QString& applicationPath) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : applicationPath) {
        // Worked example: "/opt/a$b%c" becomes "/opt/a\$b%%c" inside quotes; escapeValue then
        // doubles that backslash, so the file holds "/opt/a\\$b%%c".
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        if (c == u'%') quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return escapeValue(quoted);
}

QByteArray StartupService::desktopEntry(const QString& applicationPath) {
    // An empty path is how an unknown application path arrives; all three checks throw the same
    // StartupServiceError.
    if (applicationPath.isEmpty() || !QDir::isAbsolutePath(applicationPath) ||
        hasUnwritableCharacter(applicationPath)) {
        throw StartupServiceError();
    }
    // The label affects only the file name; the entry's Name line is fixed text.
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=KIV Native\n"
                             "Exec=%1\n"
                             "Terminal=false\n")
                             .arg(execValue(applicationPath));
    return text.toUtf8();
}

void StartupService::setEnabled(bool enabled) const {
    if (!enabled) {
        remove();
        return;
    }
    // Built before createFolder, so a path rejected by desktopEntry leaves the disk untouched.
    const QByteArray content = desktopEntry(applicationPath_);
    createFolder();
    write(content);
}

int StartupService::injected(StartupFileError::Step step, const QString& path) const {
    return faultHook_ ? faultHook_(step, path) : 0;
}

void StartupService::createFolder() const {
    // cleanPath drops duplicate and trailing slashes, so each part is one folder; an absolute
    // path's leading '/' gives an empty first part that only contributes the separator.
    const QString folder = QDir::cleanPath(autostartFolder_);
    QString partial;
    const QStringList parts = folder.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        partial += parts[i];
        if (!parts[i].isEmpty()) {
            // Only the last part, the autostart folder itself, consults the fault hook; its
            // parents are created without injected faults.
            int code = i + 1 == parts.size() ? injected(StartupFileError::Step::createFolder, partial) : 0;
            if (code == 0 && ::mkdir(nativePath(partial).constData(), 0777) != 0) {
                code = errno;
                struct stat st {};
                // An existing directory counts as success; stat follows links, so a link to a
                // directory is accepted too. Any other existing object is reported as ENOTDIR
                // rather than EEXIST.
                if (code == EEXIST && ::stat(nativePath(partial).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    code = 0;
                } else if (code == EEXIST) {
                    code = ENOTDIR;
                }
            }
            if (code != 0) {
                throw StartupFileError(StartupFileError::Step::createFolder, code,
                                       PrivateFile::saveErrorDescription(code, lastComponent(partial),
                                                                         parentName(partial)));
            }
        }
        // The separator goes only between parts, so the final partial equals the cleaned folder
        // with no trailing slash.
        if (i + 1 < parts.size()) partial += u'/';
    }
}

void StartupService::write(const QByteArray& content) const {
    const QString path = launchAgentPath();
    PrivateFile::FaultHook hook;
    // The adapter is installed only when a test hook exists; every PrivateFile step is reported as
    // the write step, with the path PrivateFile passes.
    if (faultHook_) {
        hook = [this](PrivateFile::Step, const QString& at) { return injected(StartupFileError::Step::write, at); };
    }
    // writeAtomically reports failure as a returned value carrying the errno, not as an exception.
    if (const auto failure = PrivateFile::writeAtomically(path, content, hook)) {
        throw StartupFileError(StartupFileError::Step::write, failure->code,
                               PrivateFile::saveErrorDescription(failure->code, lastComponent(path),
                                                                 lastComponent(autostartFolder_)));
    }
}

void StartupService::remove() const {
    const QString path = launchAgentPath();
    // An injected code replaces the unlink entirely. ENOENT from either the hook or unlink means
    // the entry is already gone and counts as success.
    int code = injected(StartupFileError::Step::remove, path);
    if (code == 0 && ::unlink(nativePath(path).constData()) != 0) code = errno;
    if (code == ENOENT) return;
    if (code != 0) {
        throw StartupFileError(StartupFileError::Step::remove, code,
                               PrivateFile::removeErrorDescription(code, lastComponent(path)));
    }
}
