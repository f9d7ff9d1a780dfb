#pragma once

#include "Support/KIVError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The launch-at-login service's own failure: the application's path is not known, so no
// entry that starts it can be written.
class StartupServiceError : public KIVError {
public:
    enum class Case { bundlePathUnavailable };

    explicit StartupServiceError(Case c = Case::bundlePathUnavailable)
        : KIVError(QStringLiteral("Не удалось определить путь приложения для автозапуска.")), case_(c) {}

    Case errorCase() const { return case_; }

private:
    Case case_;
};

// A folder, write or removal failure of the autostart entry, with the platform's text.
class StartupFileError : public KIVError {
public:
    enum class Step { createFolder, write, remove };

    StartupFileError(Step step, int code, QString description)
        : KIVError(std::move(description)), step_(step), code_(code) {}

    Step step() const { return step_; }
    int code() const { return code_; }  // errno

private:
    Step step_;
    int code_;
};

// Opens the application when the user logs in, through the desktop's autostart entry
// "<autostart folder>/<label>.desktop". Launch at login is on exactly while that file exists.
// The service only writes and removes the file; the desktop reads it at the next login.
class StartupService {
public:
    static inline const QString defaultLabel = QStringLiteral("app.kiv.vpn.native.launch");

    // Decides, before each step, whether it fails: an errno value to fail with, or 0 to go
    // on. `path` is the folder, the temporary file or the entry. Only for tests: root passes
    // every permission check.
    using FaultHook = std::function<int(StartupFileError::Step step, const QString& path)>;

    // `autostartFolder`: the desktop's per-user autostart folder; `applicationPath`: the
    // running program (empty when unknown).
    StartupService(QString autostartFolder, QString applicationPath, FaultHook fault = {},
                   QString label = defaultLabel);

    const QString& label() const { return label_; }
    const QString& applicationPath() const { return applicationPath_; }

    // The entry's location: the autostart folder, then the label and ".desktop".
    QString launchAgentPath() const;
    // Whether something exists at the entry's location now.
    bool isEnabled() const;

    // true: write the entry (the folder is created when missing, an existing entry is
    // replaced atomically); false: remove it (a missing one is no error). Throws
    // StartupServiceError when the application's path is unknown, StartupFileError otherwise.
    void setEnabled(bool enabled) const;

    // The entry's text for this label and path. Throws StartupServiceError for a path that is
    // empty, not absolute or not writable in an entry (control characters).
    static QByteArray desktopEntry(const QString& applicationPath);
    // One program path as the "Exec" value wants it: quoted, with the quoting and escaping
    // rules of desktop entries applied ('"', '`', '$', '\\' escaped, '%' doubled, then the
    // value escapes).
    static QString execValue(const QString& applicationPath);

private:
    int injected(StartupFileError::Step step, const QString& path) const;
    void createFolder() const;
    void write(const QByteArray& content) const;
    void remove() const;

    QString autostartFolder_;
    QString applicationPath_;
    QString label_;
    FaultHook faultHook_;
};
