// The per-user billing summary cache: schema, user ids, unreadable files.
#include "Services/Storage/BillingService.h"
#include "Services/Storage/BillingSummaryCache.h"
#include "StoreTestSupport.h"


#include <cerrno>

using namespace storetest;

namespace {

// Starts from the summary BillingService builds for empty arguments and changes only the title, so
// the tests can tell summaries apart by title alone.
BillingSummary summaryTitled(const char* title) {
    BillingSummary s = BillingService().buildSummary({}, std::nullopt);
    s.title = QString::fromUtf8(title);
    return s;
}

// Each helper builds a fresh store over the same temporary folder. A cache from makeCache and the
// file read by fileJson therefore share one path, and the manual clock fixes every savedAtMs.
class BillingSummaryCacheTest : public TempStoreTest {
protected:
    // The clock starts at this exact millisecond count and the test expects savedAtMs to equal it.
    // After clock.advance(1000) the second save is stamped one second later, at 1767225601123.
    KIVManualClock clock{QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC)};
    BillingSummaryCache makeCache() const { return BillingSummaryCache(makeStore(), clock); }
    // The cache lives in a single file of the sensitive store under the key
    // "billing-summary-cache-v1".
    QString cacheFile() const { return makeStore().filePath(QStringLiteral("billing-summary-cache-v1")); }
    // A missing file reads as the text "null", so fileJson returns a JSON null instead of failing
    // to parse.
    Json fileJson() const { return Json::parse(readFile(cacheFile()).value_or("null").toStdString()); }
};

// Ids are trimmed on both save and load, so "  user-a\n" is stored as "user-a" and "\tuser-b "
// finds user-b. Each entry records the trimmed id, schema version 1, the clock time and the
// encoded summary, in a file with mode 0600.
TEST_F(BillingSummaryCacheTest, EntriesPerTrimmedUserWithTheirSchema) {
    const auto cache = makeCache();
    cache.save(QStringLiteral("  user-a\n"), summaryTitled("A"));
    // Advancing between the saves proves each entry keeps its own savedAtMs instead of sharing one
    // stamp for the whole file.
    clock.advance(1000);
    cache.save(QStringLiteral("user-b"), summaryTitled("B"));
    EXPECT_EQ(cache.load(QStringLiteral("user-a")), summaryTitled("A"));
    EXPECT_EQ(cache.load(QStringLiteral("\tuser-b ")), summaryTitled("B"));
    EXPECT_FALSE(cache.load(QStringLiteral("user-c")));
    EXPECT_EQ(modeOf(cacheFile()), 0600);

    const Json json = fileJson();
    ASSERT_TRUE(json.contains("entries"));
    EXPECT_EQ(json["entries"].size(), 2u);
    const Json& a = json["entries"]["user-a"];
    EXPECT_EQ(a["userId"], "user-a");
    EXPECT_EQ(a["schemaVersion"], 1);
    EXPECT_EQ(a["savedAtMs"], 1767225600123LL);
    EXPECT_EQ(json["entries"]["user-b"]["savedAtMs"], 1767225601123LL);
    // The stored summary decodes back to the value saved, so the entry holds the summary's JSON
    // encoding.
    EXPECT_EQ(decodeJsonValue<BillingSummary>(a["summary"]), summaryTitled("A"));

    // A user's next save replaces only that user's entry.
    cache.save(QStringLiteral("user-a"), summaryTitled("A2"));
    EXPECT_EQ(cache.load(QStringLiteral("user-a")), summaryTitled("A2"));
    EXPECT_EQ(cache.load(QStringLiteral("user-b")), summaryTitled("B"));
}

// A blank or empty id makes save and load do nothing. The first save creates no file, and the
// later blank save leaves the existing bytes as they were.
TEST_F(BillingSummaryCacheTest, BlankUserIdsTouchNothing) {
    const auto cache = makeCache();
    cache.save(QStringLiteral(" \n\t"), summaryTitled("A"));
    EXPECT_FALSE(readFile(cacheFile()));
    cache.save(QStringLiteral("u"), summaryTitled("A"));
    const auto before = readFile(cacheFile());
    cache.save(QString(), summaryTitled("B"));
    // Comparing raw bytes shows the file was not rewritten at all.
    EXPECT_EQ(readFile(cacheFile()), before);
    EXPECT_FALSE(cache.load(QStringLiteral("   ")));
}

// Two cases load as nothing: an entry whose schemaVersion is not 1, and one whose inner userId
// differs from its key. The rest of the file still loads, and the next save for that id overwrites
// the entry while keeping the others.
TEST_F(BillingSummaryCacheTest, EntriesThatDoNotMatchAreIgnoredThenReplaced) {
    Json summary = encodeJsonValue(summaryTitled("A"));
    struct Row {
        const char* name;
        Json entry;
    } rows[] = {
        {"other schema version", {{"savedAtMs", 1}, {"schemaVersion", 2}, {"summary", summary}, {"userId", "a"}}},
        {"other user id inside", {{"savedAtMs", 1}, {"schemaVersion", 1}, {"summary", summary}, {"userId", "b"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Entry "b" is valid in both rows, so only entry "a" can account for a failed load.
        Json file = {{"entries", {{"a", row.entry}, {"b", {{"savedAtMs", 1}, {"schemaVersion", 1},
                                                            {"summary", summary}, {"userId", "b"}}}}}};
        writeFile(cacheFile(), QByteArray::fromStdString(file.dump()));
        // A fresh cache per row reads the file just written by hand.
        const auto cache = makeCache();
        EXPECT_FALSE(cache.load(QStringLiteral("a")));
        EXPECT_EQ(cache.load(QStringLiteral("b")), summaryTitled("A"));  // the file itself is readable
        cache.save(QStringLiteral("a"), summaryTitled("new"));
        EXPECT_EQ(cache.load(QStringLiteral("a")), summaryTitled("new"));
        EXPECT_EQ(cache.load(QStringLiteral("b")), summaryTitled("A"));
    }
}

// Any defect makes the whole file count as unreadable: bad JSON, no entries member, one malformed
// entry, a summary that does not decode, invalid UTF-8, or a number out of range. Every load then
// returns nothing, even for the valid entry "b", and the next save starts a new file.
TEST_F(BillingSummaryCacheTest, UnreadableFilesGiveNothingAndAreReplacedWhole) {
    const Json summary = encodeJsonValue(summaryTitled("A"));
    const Json good = {{"savedAtMs", 1}, {"schemaVersion", 1}, {"summary", summary}, {"userId", "b"}};
    Json missingMember = good;
    missingMember.erase("savedAtMs");
    Json wrongType = good;
    wrongType["schemaVersion"] = "1";
    Json badSummary = good;
    badSummary["summary"].erase("title");
    struct Row {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"not JSON", "not json at all"},
        {"no entries", "{}"},
        {"entry missing savedAtMs",
         QByteArray::fromStdString(Json{{"entries", {{"a", missingMember}, {"b", good}}}}.dump())},
        {"entry with a wrong type", QByteArray::fromStdString(Json{{"entries", {{"a", wrongType}, {"b", good}}}}.dump())},
        {"summary that does not decode",
         QByteArray::fromStdString(Json{{"entries", {{"a", badSummary}, {"b", good}}}}.dump())},
        {"bytes that are not UTF-8", "{\"entries\":{\"\xff\":1}}"},
        {"a number beyond a double", "{\"entries\":{\"b\":{\"savedAtMs\":9e999}}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(cacheFile(), row.bytes);
        const auto cache = makeCache();
        EXPECT_FALSE(cache.load(QStringLiteral("b")));
        cache.save(QStringLiteral("c"), summaryTitled("C"));
        EXPECT_EQ(cache.load(QStringLiteral("c")), summaryTitled("C"));
        EXPECT_FALSE(cache.load(QStringLiteral("b")));
        // Only the newly saved "c" remains; the good entry "b" from the unreadable file is not
        // carried over.
        EXPECT_EQ(fileJson()["entries"].size(), 1u);
    }

    // Unknown members are ignored.
    Json extra = good;
    extra["note"] = "x";
    writeFile(cacheFile(), QByteArray::fromStdString(Json{{"entries", {{"b", extra}}}, {"v", 9}}.dump()));
    EXPECT_EQ(makeCache().load(QStringLiteral("b")), summaryTitled("A"));
}

// Whichever file step fails, save swallows the error: it does not throw, the earlier file with "a"
// stays readable, and "b" is simply not cached.
TEST_F(BillingSummaryCacheTest, AFailedWriteKeepsThePreviousFile) {
    makeCache().save(QStringLiteral("a"), summaryTitled("A"));
    for (SensitiveFileStep step : {SensitiveFileStep::createFolder, SensitiveFileStep::write,
                                   SensitiveFileStep::replace}) {
        // The hook returns an errno for the named step and 0 for every other step, so exactly one
        // step fails per round.
        AppSensitiveFileStore store = makeStore([&](SensitiveFileStep s, const QString&) { return s == step ? EACCES : 0; });
        const BillingSummaryCache cache(store, clock);
        EXPECT_NO_THROW(cache.save(QStringLiteral("b"), summaryTitled("B")));
        EXPECT_EQ(cache.load(QStringLiteral("a")), summaryTitled("A"));
        EXPECT_FALSE(cache.load(QStringLiteral("b")));
    }
}

}  // namespace
