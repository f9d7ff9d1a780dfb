/*
 * Finds the running program's information file and reads single values from it. The program's
 * folder comes from the "/proc/self/exe" link. When that folder is named "MacOS" and has a
 * "Resources" sibling folder, it is treated as a bundle, and the file is looked up there first.
 * Otherwise the file is looked up beside the program. `value` then reads the file, parses it as
 * JSON and looks up one top-level key.
 */
#include "Platform/BundleInfo.h"

#include "Models/JsonCodec.h"
#include "Support/BoundedFile.h"


#include <filesystem>

namespace {

std::filesystem::path programDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, an empty path comes back, and both callers treat that as "no
    // location".
    return ec ? std::filesystem::path() : exe.parent_path();
}

// Inside a bundle folder the program sits in Contents/MacOS and its files in Contents/Resources.
std::optional<std::filesystem::path> bundleResources() {
    const auto dir = programDirectory();
    if (dir.empty() || dir.filename() != "MacOS") return std::nullopt;
    std::error_code ec;
    const auto resources = dir.parent_path() / "Resources";
    if (!std::filesystem::is_directory(resources, ec)) return std::nullopt;
    return resources;
}

}  // namespace

namespace BundleInfo {

QString infoFilePath() {
    if (const auto resources = bundleResources()) {
        return QString::fromStdString((*resources / "Info.json").string());
    }
    const auto dir = programDirectory();
    // Without a known program folder the result is an empty path. `value` turns an empty path into
    // "no value".
    if (dir.empty()) return {};
    return QString::fromStdString((dir / "Info.json").string());
}


std::optional<QString> resourcesDirectory() {
    const auto resources = bundleResources();
    if (!resources) return std::nullopt;
    return QString::fromStdString(resources->string());
}

std::optional<Value> value(const QString& key, const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    const BoundedFile::Read file = BoundedFile::read(path);
    // An unreadable file, invalid JSON, a top-level value that is not an object and a missing key
    // all give `nullopt`.
    if (!file.ok()) return std::nullopt;
    Json info;
    try {
        info = jsoncodec::parse(file.bytes);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!info.is_object()) return std::nullopt;
    const auto it = info.find(key.toStdString());
    if (it == info.end()) return std::nullopt;
    // A non-text value is reported without its contents: {"Build": 3} with key "Build" gives
    // `NonText`.
    if (!it->is_string()) return Value{NonText{}};
    return Value{QString::fromStdString(it->get<std::string>())};
}

}  // namespace BundleInfo
