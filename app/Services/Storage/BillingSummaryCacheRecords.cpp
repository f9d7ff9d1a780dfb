/*
 * JSON codec for the cache file: an entry maps its four fields to keys of the same names, each
 * read with required, and the root holds the entries map under "entries".
 */
#include "Services/Storage/BillingSummaryCacheRecords.h"

BillingSummaryCacheEntry BillingSummaryCacheEntry::fromJson(const JsonObjectReader& r) {
    return {r.required<qint64>("savedAtMs"), r.required<qint64>("schemaVersion"),
            r.required<BillingSummary>("summary"), r.required<QString>("userId")};
}

void BillingSummaryCacheEntry::toJson(JsonObjectWriter& w) const {
    // Keys are written in sorted order, matching the order fromJson reads them.
    w.put("savedAtMs", savedAtMs);
    w.put("schemaVersion", schemaVersion);
    w.put("summary", summary);
    w.put("userId", userId);
}

BillingSummaryCacheStore BillingSummaryCacheStore::fromJson(const JsonObjectReader& r) {
    return {r.required<QMap<QString, BillingSummaryCacheEntry>>("entries")};
}

void BillingSummaryCacheStore::toJson(JsonObjectWriter& w) const { w.put("entries", entries); }
