#pragma once

#include <QString>

#include <optional>
#include <variant>

// The application bundle's information dictionary. Here it is the JSON object "Info.json"
// that the build places beside the program (in an application bundle folder, in its
// Resources folder). It is read afresh on every call so a changed file takes effect at once.
namespace BundleInfo {

// A value of the dictionary: text, or any other JSON type (kept only as "not a text").
struct NonText {};
using Value = std::variant<QString, NonText>;

// The value under `key`, or nothing when the file, the key or a readable object is missing.
std::optional<Value> value(const QString& key);

// The file consulted. Defaults to the one beside the running program.
QString infoFilePath();

// The bundle's resources folder ("Contents/Resources" beside "Contents/MacOS" that holds
// the running program), or nothing when the program does not run from a bundle.
std::optional<QString> resourcesDirectory();

// Points the layer at another file, for tests; an empty path restores the default.
void setInfoFilePathForTesting(const QString& path);

}  // namespace BundleInfo
