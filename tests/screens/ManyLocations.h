#pragma once

// A locations reply of `count` usable locations: Frankfurt of the seed first (its profile is
// served), then numbered ones. For the long-list test of the server picker and its benchmark.

#include <QByteArray>

inline QByteArray manyLocations(int count) {
    QByteArray out = "[";
    out += R"({"id":"de","country_code":"DE","city":"Frankfurt","flag_emoji":"🇩🇪","availability":"available","status":"online","healthy_nodes":3,"latency_ms":38.4})";
    for (int i = 1; i < count; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(6, '0');
        out += R"(,{"id":"loc-)" + n + R"(","country_code":"XX","city":"City )" + n +
               R"(","availability":"available","status":"online","healthy_nodes":)" + QByteArray::number(1 + i % 9) +
               R"(,"latency_ms":)" + QByteArray::number(10 + i % 90) + "}";
    }
    return out + "]";
}
