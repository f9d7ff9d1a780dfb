/*
 * Keeps one file per key in a store folder. setData creates each missing folder of the store path
 * and sets the store folder to 0700. It then writes through PrivateFile's atomic replace and sets
 * 0600 on the result. deleteKey unlinks a key's file, and storedData reads through BoundedFile and
 * turns every failure into nullopt. Before each system step the optional fault hook may supply an
 * errno, handled like a real failure; every failure leaves through fail(), which throws
 * KIVFileError with the file and folder names.
 */
#include "Services/Storage/AppSensitiveFileStore.h"

#include "Support/BoundedFile.h"
#include "Support/PrivateFile.h"


#include <QChar>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

}  // namespace

// Removal errors name only the file; every other step uses the save text, which names the folder
// too.
KIVFileError::KIVFileError(SensitiveFileStep step, int code, const QString& fileName,
                           const QString& folderName)
    : KIVError(step == SensitiveFileStep::remove ? PrivateFile::removeErrorDescription(code, fileName)
                                                 : PrivateFile::saveErrorDescription(code, fileName, folderName)),
      step_(step),
      code_(code) {}

// The store folder is appended to the native folder's path; no file is created or checked here.
AppSensitiveFileStore::AppSensitiveFileStore(const KIVAppLocations& locations, FaultHook fault)
    : directory_(locations.nativeFolder() + QStringLiteral("/Sensitive Store")), faultHook_(std::move(fault)) {}

AppSensitiveFileStore AppSensitiveFileStore::inDirectory(const QString& directory, FaultHook fault) {
    // The tagged constructor keeps the directory string unchanged, empty or relative paths
    // included.
    return AppSensitiveFileStore(DirectoryTag{}, directory, std::move(fault));
}

QString AppSensitiveFileStore::safeFileName(const QString& key) {
    QString out;
    out.reserve(key.size());
    // Works on code points, so a character outside the BMP is kept or replaced as one unit rather
    // than as two surrogate halves.
    for (char32_t scalar : key.toUcs4()) {
        switch (QChar::category(scalar)) {
            case QChar::Letter_Uppercase:
            case QChar::Letter_Lowercase:
            case QChar::Letter_Titlecase:
            case QChar::Letter_Modifier:
            case QChar::Letter_Other:
            case QChar::Mark_NonSpacing:
            case QChar::Mark_SpacingCombining:
            case QChar::Mark_Enclosing:
            case QChar::Number_DecimalDigit:
            case QChar::Number_Letter:
            case QChar::Number_Other:
                out.append(QString::fromUcs4(&scalar, 1));
                break;
            // '/' and '.' become '-', so "kiv.auth.pkce.verifier" maps to
            // "kiv-auth-pkce-verifier"; distinct keys can share a file, as "a.b" and "a/b" both
            // map to "a-b".
            default:
                out.append(u'-');
        }
    }
    return out;
}

QString AppSensitiveFileStore::filePath(const QString& key) const {
    return directory_ + u'/' + safeFileName(key) + QStringLiteral(".json");
}

std::optional<QByteArray> AppSensitiveFileStore::storedData(const QString& key) const {
    BoundedFile::Read file = BoundedFile::read(filePath(key));
    // Any read failure gives nullopt, so a missing file cannot be told apart from an unreadable
    // one.
    if (!file.ok()) return std::nullopt;
    return std::move(file.bytes);
}

int AppSensitiveFileStore::injectedFault(SensitiveFileStep step, const QString& path) const {
    return faultHook_ ? faultHook_(step, path) : 0;
}

void AppSensitiveFileStore::fail(SensitiveFileStep step, int code, const QString& path) const {
    const QFileInfo info(path);
    // The folder name is the last component of the file's parent, e.g. "Sensitive Store".
    throw KIVFileError(step, code, info.fileName(), QFileInfo(info.path()).fileName());
}

void AppSensitiveFileStore::createFolder() const {
    // Intermediate folders get the default modes; only the store's own folder is tightened.
    QString partial;
    // directory_ is not cleaned; empty parts from "//" or a trailing slash are skipped and only
    // add the separator.
    const QStringList parts = directory_.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        partial += parts[i];
        if (!parts[i].isEmpty()) {
            // Unlike the autostart service, the fault hook is asked for every component of the
            // path.
            int code = injectedFault(SensitiveFileStep::createFolder, partial);
            if (code == 0 && ::mkdir(nativePath(partial).constData(), 0777) != 0) {
                code = errno;
                struct stat st {};
                if (code == EEXIST && ::stat(nativePath(partial).constData(), &st) == 0 &&
                    S_ISDIR(st.st_mode)) {
                    code = 0;
                } else if (code == EEXIST) {
                    code = ENOTDIR;
                }
            }
            if (code != 0) fail(SensitiveFileStep::createFolder, code, partial);
        }
        if (i + 1 < parts.size()) partial += u'/';
    }
    int code = injectedFault(SensitiveFileStep::setFolderMode, directory_);
    // chmod runs on every setData, even for an existing folder, so a folder loosened since is
    // tightened again.
    if (code == 0 && ::chmod(nativePath(directory_).constData(), 0700) != 0) code = errno;
    if (code != 0) fail(SensitiveFileStep::setFolderMode, code, directory_);
}

void AppSensitiveFileStore::writeAtomically(const QString& path, const QByteArray& data) const {
    // Maps PrivateFile's steps one to one; replace, and any value outside the enum, become
    // SensitiveFileStep::replace.
    const auto step = [](PrivateFile::Step s) {
        switch (s) {
            case PrivateFile::Step::createTemporary:
                return SensitiveFileStep::createTemporary;
            case PrivateFile::Step::write:
                return SensitiveFileStep::write;
            case PrivateFile::Step::sync:
                return SensitiveFileStep::sync;
            case PrivateFile::Step::replace:
                break;
        }
        return SensitiveFileStep::replace;
    };
    const auto failure = PrivateFile::writeAtomically(
        path, data, [&](PrivateFile::Step s, const QString& at) { return injectedFault(step(s), at); });
    // The error names the target file even when the failing step worked on the temporary file.
    if (failure) fail(step(failure->step), failure->code, path);
}

void AppSensitiveFileStore::setData(const QByteArray& data, const QString& key) const {
    // Runs on every write, so a folder removed between writes is recreated before the file is
    // written.
    createFolder();
    const QString path = filePath(key);
    writeAtomically(path, data);
    // Set again after the write: the new content is in place even when this fails.
    int code = injectedFault(SensitiveFileStep::setFileMode, path);
    if (code == 0 && ::chmod(nativePath(path).constData(), 0600) != 0) code = errno;
    if (code != 0) fail(SensitiveFileStep::setFileMode, code, path);
}

void AppSensitiveFileStore::deleteKey(const QString& key) const {
    const QString path = filePath(key);
    struct stat st {};
    // Any lstat failure, a permission error included, is treated as no file and returns silently;
    // a symlink found here is itself unlinked, not its target.
    if (::lstat(nativePath(path).constData(), &st) != 0) return;
    int code = injectedFault(SensitiveFileStep::remove, path);
    // The hook is consulted only once something exists at the path.
    if (code == 0 && ::unlink(nativePath(path).constData()) != 0) code = errno;
    if (code != 0) fail(SensitiveFileStep::remove, code, path);
}
