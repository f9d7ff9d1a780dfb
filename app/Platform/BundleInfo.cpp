#include "Platform/BundleInfo.h"

#include "Models/JsonCodec.h"

#include <QFile>

#include <filesystem>
#include <mutex>

namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

QString& overridePath() {
    static QString path;
    return path;
}

QString defaultInfoFilePath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const auto dir = exe.parent_path();
    // Inside a bundle folder the program sits in Contents/MacOS and the file in Contents/Resources.
    const auto resources = dir.parent_path() / "Resources" / "Info.json";
    if (dir.filename() == "MacOS" && std::filesystem::exists(resources, ec)) {
        return QString::fromStdString(resources.string());
    }
    return QString::fromStdString((dir / "Info.json").string());
}

}  // namespace

namespace BundleInfo {

QString infoFilePath() {
    {
        std::lock_guard lock(overrideMutex());
        if (!overridePath().isEmpty()) return overridePath();
    }
    return defaultInfoFilePath();
}

void setInfoFilePathForTesting(const QString& path) {
    std::lock_guard lock(overrideMutex());
    overridePath() = path;
}

std::optional<Value> value(const QString& key) {
    const QString path = infoFilePath();
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    Json info;
    try {
        info = jsoncodec::parse(file.readAll());
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    if (!info.is_object()) return std::nullopt;
    const auto it = info.find(key.toStdString());
    if (it == info.end()) return std::nullopt;
    if (!it->is_string()) return Value{NonText{}};
    return Value{QString::fromStdString(it->get<std::string>())};
}

}  // namespace BundleInfo
