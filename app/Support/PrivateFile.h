#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Files that hold secrets are private from their first byte: a temporary file in the same
// folder, created 0600 exclusively and never through a link, written, synced and renamed
// over the target, so a reader sees the old or the new file and never a partial one.
//
// A writer holds an exclusive lock (flock) on its temporary until the rename. Each write
// first removes the file's temporaries that nobody holds: those a crashed writer left.
namespace PrivateFile {

enum class Step { createTemporary, write, sync, replace };

struct Failure {
    Step step;
    int code;  // errno
};

// Lets tests make one step fail with the given errno (0: go on), as root can't be refused.
using FaultHook = std::function<int(Step step, const QString& path)>;

// The platform's text for a file that could not be saved: names the file and its folder,
// never the content.
QString saveErrorDescription(int code, const QString& fileName, const QString& folderName);
// The platform's text for a file that could not be removed.
QString removeErrorDescription(int code, const QString& fileName);

// Replaces `path` with `data`; nothing on success. The temporary file never outlives a failure.
std::optional<Failure> writeAtomically(const QString& path, const QByteArray& data,
                                       const FaultHook& fault = {});

}  // namespace PrivateFile
