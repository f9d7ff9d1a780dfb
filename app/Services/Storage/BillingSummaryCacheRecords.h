#pragma once

// The billing summary cache file's records, apart from the cache, so that their codec is
// built (and fuzzed) without the file store.

#include "Models/BillingRecords.h"
#include "Models/JsonCodec.h"

#include <QMap>
#include <QString>

// One cached summary of one user, as stored in the cache file.
struct BillingSummaryCacheEntry {
    qint64 savedAtMs = 0;
    qint64 schemaVersion = 0;
    BillingSummary summary;
    QString userId;

    static BillingSummaryCacheEntry fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const BillingSummaryCacheEntry&) const = default;
};

// The cache file's root: entries by trimmed user id.
struct BillingSummaryCacheStore {
    QMap<QString, BillingSummaryCacheEntry> entries;

    static BillingSummaryCacheStore fromJson(const JsonObjectReader& r);
    void toJson(JsonObjectWriter& w) const;
    bool operator==(const BillingSummaryCacheStore&) const = default;
};
