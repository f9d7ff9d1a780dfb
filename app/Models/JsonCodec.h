#pragma once

#include "Models/EnumText.h"

// The one strict JSON codec of the application's records.
//
// Records describe their keys once, in fromJson/toJson, through JsonObjectReader and
// JsonObjectWriter; every type rule (required vs optional, null as absent, whole 64-bit
// integers, true/false only, nested records, lists and maps) lives here and nowhere else.
//
// Decoding failures never quote the input: stored secrets pass through these decoders.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include "Support/KIVError.h"

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

using Json = nlohmann::json;

// Thrown for any input that breaks the record rules. The description is the platform's
// fixed text; `detail()` names the path of the offending key and the rule, never a value.
class JsonDecodeError : public KIVError {
public:
    explicit JsonDecodeError(std::string detail)
        : KIVError(QStringLiteral(
              "The data couldn\u2019t be read because it isn\u2019t in the correct format.")),
          detail_(std::move(detail)) {}

    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

class JsonObjectReader;
class JsonObjectWriter;

// A record: decodes itself from an object reader.
template <class T>
concept JsonDecodableRecord = requires(const JsonObjectReader& r) {
    { T::fromJson(r) } -> std::same_as<T>;
};

// A record that also encodes itself into an object writer.
template <class T>
concept JsonEncodableRecord = requires(const T& v, JsonObjectWriter& w) {
    { v.toJson(w) };
};

// Enumerations are coded as bare JSON strings through their EnumText.

namespace jsoncodec {

// Integer rule: a whole JSON number that fits signed 64 bits (5 and 5.0; not 5.5, not 2^63).
std::optional<qint64> wholeInt64(const Json& v);

[[noreturn]] void fail(const std::string& path, const char* rule);

template <class T>
struct ValueCodec;

template <>
struct ValueCodec<QString> {
    static QString decode(const Json& v, const std::string& path) {
        if (!v.is_string()) fail(path, "expected a text");
        const auto& s = v.get_ref<const std::string&>();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    static Json encode(const QString& v) { return Json(v.toStdString()); }
};

template <>
struct ValueCodec<qint64> {
    static qint64 decode(const Json& v, const std::string& path) {
        auto n = wholeInt64(v);
        if (!n) fail(path, "expected a whole number that fits 64 bits");
        return *n;
    }
    static Json encode(qint64 v) { return Json(static_cast<std::int64_t>(v)); }
};

template <>
struct ValueCodec<double> {
    static double decode(const Json& v, const std::string& path) {
        if (!v.is_number()) fail(path, "expected a number");
        return v.get<double>();
    }
    static Json encode(double v) { return Json(v); }
};

template <>
struct ValueCodec<bool> {
    static bool decode(const Json& v, const std::string& path) {
        if (!v.is_boolean()) fail(path, "expected true or false");
        return v.get<bool>();
    }
    static Json encode(bool v) { return Json(v); }
};

template <class T>
struct ValueCodec<QList<T>> {
    static QList<T> decode(const Json& v, const std::string& path) {
        if (!v.is_array()) fail(path, "expected a list");
        QList<T> out;
        out.reserve(qsizetype(v.size()));
        std::size_t i = 0;
        for (const auto& e : v) {
            out.push_back(ValueCodec<T>::decode(e, path + "[" + std::to_string(i++) + "]"));
        }
        return out;
    }
    static Json encode(const QList<T>& v) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(ValueCodec<T>::encode(e));
        return out;
    }
};

template <class T>
struct ValueCodec<QMap<QString, T>> {
    static QMap<QString, T> decode(const Json& v, const std::string& path) {
        if (!v.is_object()) fail(path, "expected an object");
        QMap<QString, T> out;
        // A member is named by its position: its name is input (a user id, a flag's name).
        std::size_t i = 0;
        for (auto it = v.begin(); it != v.end(); ++it) {
            out.insert(QString::fromStdString(it.key()),
                       ValueCodec<T>::decode(it.value(), path + "{" + std::to_string(i++) + "}"));
        }
        return out;
    }
    static Json encode(const QMap<QString, T>& v) {
        Json out = Json::object();
        for (auto it = v.cbegin(); it != v.cend(); ++it) {
            out[it.key().toStdString()] = ValueCodec<T>::encode(it.value());
        }
        return out;
    }
};

template <TextEnum E>
struct ValueCodec<E> {
    static E decode(const Json& v, const std::string& path) {
        auto raw = ValueCodec<QString>::decode(v, path);
        auto e = EnumText<E>::fromRaw(raw);
        if (!e) fail(path, "unknown enumeration value");
        return *e;
    }
    static Json encode(E v) { return Json(EnumText<E>::raw(v).toStdString()); }
};

}  // namespace jsoncodec

// Reads the keys of one JSON object by the record rules.
class JsonObjectReader {
public:
    // Fails unless `object` is a JSON object. `path` names it in error texts.
    JsonObjectReader(const Json& object, std::string path);

    // Present, not null, and of its type.
    template <class T>
    T required(const char* key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) jsoncodec::fail(keyPath(key), "is required");
        return jsoncodec::ValueCodec<T>::decode(*v, keyPath(key));
    }

    // Missing or null reads as absent; present with another type fails.
    template <class T>
    std::optional<T> optional(const char* key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return jsoncodec::ValueCodec<T>::decode(*v, keyPath(key));
    }

    // Missing, null or of another type all read as absent. Only for the few records
    // the service is known to send loosely.
    template <class T>
    std::optional<T> lenient(const char* key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        try {
            return jsoncodec::ValueCodec<T>::decode(*v, keyPath(key));
        } catch (const JsonDecodeError&) {
            return std::nullopt;
        }
    }

    bool contains(const char* key) const { return find(key) != nullptr; }
    const std::string& path() const { return path_; }

private:
    const Json* find(const char* key) const;
    std::string keyPath(const char* key) const { return path_ + "." + key; }

    const Json& object_;
    std::string path_;
};

// Builds one JSON object; absent optionals are left out entirely (never null).
class JsonObjectWriter {
public:
    template <class T>
    void put(const char* key, const T& value) {
        object_[key] = jsoncodec::ValueCodec<T>::encode(value);
    }
    template <class T>
    void put(const char* key, const std::optional<T>& value) {
        if (value) put(key, *value);
    }

    Json take() { return std::move(object_); }

private:
    Json object_ = Json::object();
};

namespace jsoncodec {

// Records, after the reader and the writer they use. Defined in the class: clang 14 (the
// fuzzing build) does not match out-of-line members of a constrained specialization.
template <class T>
    requires JsonDecodableRecord<T>
struct ValueCodec<T> {
    static T decode(const Json& v, const std::string& path) { return T::fromJson(JsonObjectReader(v, path)); }
    static Json encode(const T& v)
        requires JsonEncodableRecord<T>
    {
        JsonObjectWriter w;
        v.toJson(w);
        return w.take();
    }
};

// Parses bytes into a JSON value. Every failure is a JsonDecodeError: syntax errors report
// the byte offset only, any other failure of the library its error number.
Json parse(const QByteArray& bytes);

// The codec's error for one of the library's own, without the library's text (which may
// quote the input).
JsonDecodeError libraryFailure(const Json::exception& e);

}  // namespace jsoncodec

// Decodes an already parsed value, for callers that look inside an envelope first.
// Throws JsonDecodeError and nothing else of the library.
template <class T>
T decodeJsonValue(const Json& value, const std::string& path = "$") {
    try {
        return jsoncodec::ValueCodec<T>::decode(value, path);
    } catch (const Json::exception& e) {
        throw jsoncodec::libraryFailure(e);
    }
}

// Decodes a whole document (a record, a list of records, a map, ...). Throws JsonDecodeError.
template <class T>
T decodeJson(const QByteArray& bytes) {
    return decodeJsonValue<T>(jsoncodec::parse(bytes));
}

template <class T>
Json encodeJsonValue(const T& value) {
    return jsoncodec::ValueCodec<T>::encode(value);
}

template <class T>
QByteArray encodeJson(const T& value) {
    return QByteArray::fromStdString(encodeJsonValue(value).dump());
}
