#pragma once

#include <QString>

#include <optional>
#include <variant>

// The application bundle's information dictionary. Here it is the JSON object "Info.json"
// that the build places beside the program (in an application bundle folder, in its
// Resources folder).
namespace BundleInfo {

// A value of the dictionary: text, or any other JSON type (kept only as "not a text").
struct NonText {};
using Value = std::variant<QString, NonText>;

// The value under `key` in the information file at `path`, or nothing when the file, the key
// or a readable object is missing.
std::optional<Value> value(const QString& key, const QString& path);

// The running program's information file: in its bundle's resources, else beside it.
QString infoFilePath();

// The bundle's resources folder ("Contents/Resources" beside "Contents/MacOS" that holds
// the running program), or nothing when the program does not run from a bundle.
std::optional<QString> resourcesDirectory();

}  // namespace BundleInfo
