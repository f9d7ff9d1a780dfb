#include "Models/JsonCodec.h"

#include <cmath>
#include <limits>

namespace jsoncodec {

std::optional<qint64> wholeInt64(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        return v.get<std::int64_t>();
    }
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 2^63 is exactly representable as a double and is the first value that no longer fits.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(d) || d != std::trunc(d) || d >= limit || d < -limit) {
            return std::nullopt;
        }
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

void fail(const std::string& path, const char* rule) {
    throw JsonDecodeError(path + ": " + rule);
}

Json parse(const QByteArray& bytes) {
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::parse_error& e) {
        // nlohmann's own text quotes the bytes it last read; keep only the offset.
        throw JsonDecodeError("malformed JSON at byte " + std::to_string(e.byte));
    } catch (const Json::exception& e) {
        // A number that overflows a double (9e999) is the library's out_of_range, whose
        // text quotes the number too.
        throw libraryFailure(e);
    }
}

JsonDecodeError libraryFailure(const Json::exception& e) {
    return JsonDecodeError("JSON library error " + std::to_string(e.id));
}

}  // namespace jsoncodec

JsonObjectReader::JsonObjectReader(const Json& object, std::string path)
    : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) jsoncodec::fail(path_, "expected an object");
}

const Json* JsonObjectReader::find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}
