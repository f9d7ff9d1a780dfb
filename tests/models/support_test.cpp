// Bundle facts, the shared text rules and the date parser.
#include "Models/AppSection.h"
#include "Models/KIVAppInfo.h"
#include "Models/SupportRecords.h"
#include "Platform/BundleInfo.h"
#include "Support/DateParsing.h"
#include "Support/KIVSettingsWindow.h"
#include "Support/OperationGeneration.h"
#include "Support/TextHelpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Tests small shared helpers, each as a table of inputs and expected results, with a trace naming
// any failing row. It covers build-number parsing and reading version facts from an Info.json file
// into KIVAppInfo. It checks the two text trim rules, case mapping, grapheme counting and strict
// RFC 3339 parsing. It also checks that only the newest operation's ticket clears a busy flag, and
// the mapping between AppSection values, their text and settings-window requests.
TEST(KIVAppInfo, BuildNumberParse) {
    struct Row {
        const char* text;
        qint64 expected;
    } rows[] = {
        {"42", 42}, {"+7", 7}, {"-3", -3}, {"007", 7},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"", 1}, {"+", 1}, {"-", 1}, {"1.2", 1}, {"12a", 1}, {" 5", 1}, {"5 ", 1},
        {"9223372036854775808", 1}, {"12345678901234567890", 1}, {"١٢", 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KIVAppInfo::parseBuildNumber(QString::fromUtf8(row.text)), row.expected)
            << row.text;
    }
}

// Fixture giving each test a fresh temporary folder and an Info.json path inside it. write
// truncates, so each call replaces the file whole.
class BundleInfoFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Info.json");
    }
    void write(const QByteArray& content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(BundleInfoFile, VersionAndBuildWithFallbacks) {
    struct Row {
        // Unreadable, non-JSON or wrong-typed files give the defaults 0.1.0 and build 1. A number
        // the parser refuses, even under an unrelated key, discards the whole file. Empty strings
        // are kept for the version but fall back for the build. A build string on its own is used
        // alongside the default version.
        QByteArray info;  // empty: no file at all
        QString version;
        qint64 build;
    } rows[] = {
        {"", "0.1.0", 1},
        {"{}", "0.1.0", 1},
        {"not json", "0.1.0", 1},
        {R"({"CFBundleShortVersionString":"2.3.4","CFBundleVersion":"57","n":9e999})", "0.1.0", 1},
        {R"({"CFBundleShortVersionString":"2.3.4","CFBundleVersion":"57"})", "2.3.4", 57},
        {R"({"CFBundleShortVersionString":"","CFBundleVersion":""})", "", 1},
        {R"({"CFBundleShortVersionString":2,"CFBundleVersion":57})", "0.1.0", 1},
        {R"({"CFBundleVersion":"-3"})", "0.1.0", -3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.info.toStdString());
        // The file is removed first, so an empty row tests a missing file rather than the previous
        // row's content.
        QFile::remove(path);
        if (!row.info.isEmpty()) write(row.info);
        const KIVAppInfo info = KIVAppInfo::fromInfoFile(path);
        EXPECT_EQ(info.version, row.version);
        EXPECT_EQ(info.buildNumber, row.build);
    }
    write(R"({"CFBundleShortVersionString":"9.9","CFBundleVersion":"12"})");
    // The version and build read from the file feed appVersionText as version+build.
    EXPECT_EQ(ClientDiagnosticsReport::appVersionText(KIVAppInfo::fromInfoFile(path)), "9.9+12");
}

TEST(TextHelpers, TrimSetsDiffer) {
    struct Row {
        QString input;
        QString whitespaceAndNewlines;
        QString spacesAndTabs;
    } rows[] = {
        {" \tab\t ", "ab", "ab"},
        {"\n ab \r\n", "ab", "\n ab \r\n"},
        {QString::fromUtf8("\u00a0\u2003ab\u3000"), "ab", "ab"},      // Zs
        {QString::fromUtf8("\u2028ab\u2029\u0085"), "ab", QString::fromUtf8("\u2028ab\u2029\u0085")},
        {QString::fromUtf8("\u200bab"), QString::fromUtf8("\u200bab"),
         QString::fromUtf8("\u200bab")},                               // zero width is not space
        {"", "", ""},
        {" \n ", "", "\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KIVText::trimmedWhitespaceAndNewlines(row.input), row.whitespaceAndNewlines)
            << row.input.toStdString();
        EXPECT_EQ(KIVText::trimmedSpacesAndTabs(row.input), row.spacesAndTabs)
            << row.input.toStdString();
    }
}

TEST(TextHelpers, CaseAndGraphemes) {
    // Uppercasing uses full case mapping, so the one letter ß becomes two.
    EXPECT_EQ(KIVText::uppercased(QString::fromUtf8("straße")), "STRASSE");
    EXPECT_EQ(KIVText::uppercased(QString::fromUtf8("привет")), QString::fromUtf8("ПРИВЕТ"));
    EXPECT_EQ(KIVText::lowercased("ADMIN"), "admin");

    struct Row {
        const char* text;
        qsizetype count;
    } rows[] = {
        {"", 0},
        {"abc", 3},
        {"🇩🇪", 1},                 // one flag, two code points, four UTF-16 units
        {"e\u0301", 1},             // combining accent
        {"👨‍👩‍👧", 1},                 // zero-width-joiner family
        {"\r\n", 1},
        {"Привет", 6},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KIVText::graphemeCount(QString::fromUtf8(row.text)), row.count) << row.text;
    }

    // Leading characters: whole ones only, however many code units each takes.
    struct Prefix {
        const char* text;
        qsizetype count;
        const char* expected;
    } prefixes[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 5, "abc"},
        {"a🇩🇪b", 2, "a🇩🇪"},
        {"ae\u0301b", 2, "ae\u0301"},
        {"👨‍👩‍👧x", 1, "👨‍👩‍👧"},
        {"a\r\nb", 2, "a\r\n"},
    };
    // A count past the end returns the whole text, and CR LF is taken as one character.
    for (const auto& row : prefixes) {
        EXPECT_EQ(KIVText::leadingGraphemes(QString::fromUtf8(row.text), row.count), QString::fromUtf8(row.expected))
            << row.text;
    }
}

TEST(DateParsing, Rfc3339) {
    const auto base = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    struct Row {
        const char* text;
        std::optional<QDateTime> expected;
    } rows[] = {
        {"2026-01-02T03:04:05Z", base},
        {"2026-01-02T03:04:05.678Z", base.addMSecs(678)},
        {"2026-01-02T03:04:05.6Z", base.addMSecs(600)},
        {"2026-01-02T03:04:05.123456789Z", base.addMSecs(123)},
        {"2026-01-02T06:04:05+03:00", base},
        {"2026-01-01T22:34:05-04:30", base},
        {"2026-01-02 03:04:05Z", std::nullopt},
        {"2026-01-02", std::nullopt},
        {"2026-01-02T03:04:05.Z", std::nullopt},
        {"2026-01-02T03:04:05+0300", std::nullopt},
        {"2026-13-02T03:04:05Z", std::nullopt},
        {"2026-01-02T24:00:00Z", std::nullopt},
        {"2026-01-02t03:04:05z", std::nullopt},
        // Nothing may come before the date or after the zone, not even a line end.
        {"2026-01-02T03:04:05Z\n", std::nullopt},
        {"2026-01-02T06:04:05+03:00\n", std::nullopt},
        {"\n2026-01-02T03:04:05Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseRfc3339(QString::fromLatin1(row.text)), row.expected) << row.text;
    }
}

}  // namespace

// next gives a new ticket on each call, and isCurrent holds only for the latest. BusyOwner reports
// true on the first take and stays busy when a newer ticket takes over. Only the owning ticket's
// release clears the flag, reporting false once.
TEST(OperationGeneration, OnlyTheCurrentTicketGoesOnAndOnlyTheOwnerClearsTheBusyFlag) {
    OperationGeneration generation;
    std::vector<bool> changes;
    BusyOwner busy([&](bool value) { changes.push_back(value); });

    const auto first = generation.next();
    busy.take(first);
    const auto second = generation.next();  // a newer wish overtakes the first
    EXPECT_FALSE(generation.isCurrent(first));
    EXPECT_TRUE(generation.isCurrent(second));
    busy.take(second);                       // still busy: no second "true"

    EXPECT_FALSE(busy.release(first));       // the overtaken flow clears nothing
    EXPECT_TRUE(busy.isBusy());
    EXPECT_TRUE(busy.isOwnedBy(second));
    EXPECT_TRUE(busy.release(second));
    EXPECT_FALSE(busy.isBusy());
    EXPECT_FALSE(busy.release(second));      // released once
    // The callback saw exactly one change each way, in order.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST(AppSections, TextsAndSectionRequests) {
    // rawValue and fromRawValue convert sections to and from exact text, and unknown text gives an
    // empty result.
    EXPECT_EQ(rawValue(AppSection::home), "home");
    EXPECT_EQ(fromRawValue<AppSection>("account"), AppSection::account);
    EXPECT_FALSE(fromRawValue<AppSection>("Settings"));  // the text is exact

    struct Row {
        const char* name;
        QVariantMap userInfo;
        AppSection expected;
    } rows[] = {
        {"account", {{"section", "account"}}, AppSection::account},
        {"support", {{"section", "support"}}, AppSection::support},
        {"wrong case", {{"section", "Settings"}}, AppSection::settings},
        {"unknown", {{"section", "billing"}}, AppSection::settings},
        {"a number", {{"section", 2}}, AppSection::settings},
        {"no section", {{"other", "home"}}, AppSection::settings},
        {"nothing", {}, AppSection::settings},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KIVSettingsWindow::sectionOf(row.userInfo), row.expected) << row.name;
    }

    // A request reaches every listener with the section's text.
    QVariantMap seen;
    // The window is a shared instance that outlives this test, so the lambda capturing seen by
    // reference is disconnected before seen goes out of scope.
    const auto connection = QObject::connect(&KIVSettingsWindow::instance(), &KIVSettingsWindow::sectionRequested,
                                             [&](const QVariantMap& info) { seen = info; });
    // The emission reaches the lambda before open returns, which the check after disconnecting
    // relies on.
    KIVSettingsWindow::open(AppSection::home);
    QObject::disconnect(connection);
    EXPECT_EQ(seen, (QVariantMap{{"section", "home"}}));
}
