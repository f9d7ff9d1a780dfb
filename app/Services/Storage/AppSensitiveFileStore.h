#pragma once

#include "Platform/KIVAppLocations.h"
#include "Support/KIVError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The steps of a file store operation, named for the errors they can raise.
enum class SensitiveFileStep {
    createFolder,
    setFolderMode,
    createTemporary,
    write,
    sync,
    replace,
    setFileMode,
    remove,
};

// A file system error of the sensitive file store: the step, the system's error number and
// the file's name (store file names are derived from fixed keys and hold nothing secret).
class KIVFileError : public KIVError {
public:
    KIVFileError(SensitiveFileStep step, int code, const QString& fileName, const QString& folderName);

    SensitiveFileStep step() const { return step_; }
    int code() const { return code_; }

private:
    SensitiveFileStep step_;
    int code_;
};

// One private file per key in "KIV Native/Sensitive Store" of the Application Support folder.
// Keys map to file names by `safeFileName`; the folder is kept at 0700 and every file at 0600.
// Writes replace a file atomically, so a reader sees either the old or the new content.
class AppSensitiveFileStore {
public:
    // Decides, before each step, whether the step fails: returns an errno value to fail with,
    // or 0 to go on. `path` is the file the step works on (the temporary file for the write
    // and sync steps). Only for tests: root passes every permission check.
    using FaultHook = std::function<int(SensitiveFileStep step, const QString& path)>;

    // "Sensitive Store" in the application's folder. Touches nothing on disk.
    explicit AppSensitiveFileStore(const KIVAppLocations& locations, FaultHook fault = {});

    // A store in `directory`, used as it stands.
    static AppSensitiveFileStore inDirectory(const QString& directory, FaultHook fault = {});

    const QString& directoryPath() const { return directory_; }

    // Stores `data` under `key`, replacing what was there. Throws KIVFileError.
    void setData(const QByteArray& data, const QString& key) const;

    // Removes the key's file if there is one; a missing file is no error. Throws KIVFileError.
    void deleteKey(const QString& key) const;

    // The path rule shared by writers and readers: folder / safeFileName(key) + ".json".
    QString filePath(const QString& key) const;

    // The whole file of `key`, or nothing when it cannot be read for any reason.
    std::optional<QByteArray> storedData(const QString& key) const;

    // Every scalar that is not a letter, mark or digit becomes "-".
    static QString safeFileName(const QString& key);

private:
    struct DirectoryTag {};
    AppSensitiveFileStore(DirectoryTag, QString directory, FaultHook fault)
        : directory_(std::move(directory)), faultHook_(std::move(fault)) {}

    int injectedFault(SensitiveFileStep step, const QString& path) const;
    [[noreturn]] void fail(SensitiveFileStep step, int code, const QString& path) const;
    void createFolder() const;
    void writeAtomically(const QString& path, const QByteArray& data) const;

    QString directory_;
    FaultHook faultHook_;
};
