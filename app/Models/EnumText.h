#pragma once

#include <QString>

#include <concepts>
#include <optional>
#include <type_traits>

// The one way an enumeration becomes its text and back, for JSON, settings, samples and
// views alike. An enumeration takes part by specialising
//   template <> struct EnumText<E> {
//       static QString raw(E value);
//       static std::optional<E> fromRaw(const QString& raw);  // exact text, case counts
//   };
template <class E>
struct EnumText;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires(const QString& s, E e) {
    { EnumText<E>::fromRaw(s) } -> std::same_as<std::optional<E>>;
    { EnumText<E>::raw(e) } -> std::same_as<QString>;
};

template <TextEnum E>
QString rawValue(E value) {
    return EnumText<E>::raw(value);
}

template <TextEnum E>
std::optional<E> fromRawValue(const QString& raw) {
    return EnumText<E>::fromRaw(raw);
}
