/*
 * Keeps the last BillingSummary for each user in one JSON file of the sensitive file store, keyed
 * by the trimmed user id. load and save both read the whole file through readFile, and save writes
 * it back with that user's entry replaced. An entry from another schema version, or whose stored
 * user id differs from its key, reads as nothing.
 */
#include "Services/Storage/BillingSummaryCache.h"

#include "Support/TextHelpers.h"

// Only the clock's address is kept, so the clock must outlive the cache.
BillingSummaryCache::BillingSummaryCache(AppSensitiveFileStore store, const KIVClock& clock)
    : store_(std::move(store)), clock_(&clock) {}

std::optional<BillingSummaryCacheStore> BillingSummaryCache::readFile() const {
    auto bytes = store_.storedData(key_);
    if (!bytes) return std::nullopt;
    try {
        return decodeJson<BillingSummaryCacheStore>(*bytes);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::optional<BillingSummary> BillingSummaryCache::load(const QString& userId) const {
    const QString id = KIVText::trimmedWhitespaceAndNewlines(userId);
    if (id.isEmpty()) return std::nullopt;
    auto file = readFile();
    if (!file) return std::nullopt;
    auto it = file->entries.constFind(id);
    if (it == file->entries.cend()) return std::nullopt;
    if (it->schemaVersion != schemaVersion_ || it->userId != id) return std::nullopt;
    return it->summary;
}

void BillingSummaryCache::save(const QString& userId, const BillingSummary& summary) const {
    const QString id = KIVText::trimmedWhitespaceAndNewlines(userId);
    if (id.isEmpty()) return;
    // An absent or undecodable file starts from an empty map, so this write drops whatever the old
    // file held.
    BillingSummaryCacheStore file = readFile().value_or(BillingSummaryCacheStore{});
    file.entries.insert(id, BillingSummaryCacheEntry{clock_->now().toMSecsSinceEpoch(), schemaVersion_,
                                                     summary, id});
    try {
        store_.setData(encodeJson(file), key_);
    } catch (const std::exception&) {
        // The earlier file stays as it was.
    }
}
