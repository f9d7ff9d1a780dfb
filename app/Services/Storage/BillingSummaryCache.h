#pragma once

#include "Models/BillingRecords.h"
#include "Services/Storage/AppSensitiveFileStore.h"
#include "Services/Storage/BillingSummaryCacheRecords.h"
#include "Support/Clock.h"

#include <optional>

// The last summary built for each user, in one file of the sensitive file store. Never
// fails its caller: every error reads as no summary or leaves the file as it was.
class BillingSummaryCache {
public:
    static inline const QString defaultKey = QStringLiteral("billing-summary-cache-v1");
    static constexpr qint64 currentSchemaVersion = 1;

    explicit BillingSummaryCache(AppSensitiveFileStore store, const KIVClock& clock = KIVClock::system());

    std::optional<BillingSummary> load(const QString& userId) const;
    void save(const QString& userId, const BillingSummary& summary) const;

    const AppSensitiveFileStore& store() const { return store_; }
    const QString& key() const { return key_; }
    qint64 schemaVersion() const { return schemaVersion_; }

private:
    std::optional<BillingSummaryCacheStore> readFile() const;

    AppSensitiveFileStore store_;
    QString key_ = defaultKey;
    qint64 schemaVersion_ = currentSchemaVersion;
    const KIVClock* clock_;
};
