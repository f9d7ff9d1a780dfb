// Chat dates: the accepted forms, the local fixed form in the current time zone, and the
// clock time shown on bubbles.
#include "SupportChatFixtures.h"
#include "Views/Support/SupportDates.h"

#include <gtest/gtest.h>

namespace {

using namespace supportchat;

// Expected instants are built in UTC so they compare equal to what the parser returns;
// milliseconds default to zero.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Wall-clock time in whatever zone the enclosing ScopedTimeZone has set; rows call toUTC() on it,
// so it must be built inside that scope.
QDateTime local(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// Two zones away from UTC, one with a quarter-hour offset, one on daylight saving time.
const char* const kZones[] = {"Asia/Kathmandu", "America/New_York"};

// Offsets are subtracted to reach UTC: 07:08:09+03:00 is 04:08:09Z, 07:08:09.250-02:30 is
// 09:38:09.250Z, and 01:00 at +05:45 on 1 January falls back to 19:15 on 31 December. Nine
// fractional digits keep only the milliseconds (123), and surrounding blanks are ignored.
TEST(SupportDateParser, InternetFormsWithAndWithoutFractionsAndOffsets) {
    struct Row {
        const char* text;
        std::optional<QDateTime> expected;
    } rows[] = {
        {"2024-05-06T07:08:09Z", utc(2024, 5, 6, 7, 8, 9)},
        {"2024-05-06T07:08:09.123Z", utc(2024, 5, 6, 7, 8, 9, 123)},
        {"2024-05-06T07:08:09.5Z", utc(2024, 5, 6, 7, 8, 9, 500)},
        {"2024-05-06T07:08:09.123456789Z", utc(2024, 5, 6, 7, 8, 9, 123)},
        {"2024-05-06T07:08:09+03:00", utc(2024, 5, 6, 4, 8, 9)},
        {"2024-05-06T07:08:09.250-02:30", utc(2024, 5, 6, 9, 38, 9, 250)},
        {"2024-01-01T01:00:00+05:45", utc(2023, 12, 31, 19, 15, 0)},
        {"  2024-05-06T07:08:09Z\n", utc(2024, 5, 6, 7, 8, 9)},
        // Not the internet form, nor the fixed local one.
        {"2024-05-06T07:08:09", std::nullopt},
        {"2024-05-06T07:08:09+0300", std::nullopt},
        {"2024-05-06T07:08Z", std::nullopt},
        {"2024-05-06 07:08:09Z", std::nullopt},
        {"2024-05-06", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SupportDateParser::parse(QString::fromUtf8(row.text)), row.expected) << row.text;
    }
}

TEST(SupportDateParser, FixedFormIsReadInTheCurrentTimeZone) {
    {
        // Hand arithmetic in a zone without daylight saving: 07:08:09 at +05:45.
        ScopedTimeZone zone("Asia/Kathmandu");
        EXPECT_EQ(SupportDateParser::parse("2024-05-06 07:08:09"), utc(2024, 5, 6, 1, 23, 9));
    }
    // Each zone stays set for one pass only, so both zones see the same rows and the expectations
    // follow each one's offset and daylight saving.
    for (const char* zoneName : kZones) {
        ScopedTimeZone zone(zoneName);
        // The fixed form needs zero-padded fields, seconds and no fraction; 29 February passes
        // because 2024 is a leap year, while 30 February and hour 25 are refused.
        struct Row {
            const char* text;
            std::optional<QDateTime> expected;
        } rows[] = {
            {"2024-05-06 07:08:09", local(2024, 5, 6, 7, 8, 9).toUTC()},
            {"2024-01-15 23:59:59", local(2024, 1, 15, 23, 59, 59).toUTC()},
            {"2024-02-29 12:00:00", local(2024, 2, 29, 12, 0, 0).toUTC()},
            {" 2024-05-06 07:08:09 ", local(2024, 5, 6, 7, 8, 9).toUTC()},
            {"2024-05-06 07:08", std::nullopt},
            {"2024-5-6 07:08:09", std::nullopt},
            {"2024-02-30 12:00:00", std::nullopt},
            {"2024-05-06 25:00:00", std::nullopt},
            {"2024-05-06 07:08:09.5", std::nullopt},
        };
        for (const auto& row : rows) {
            EXPECT_EQ(SupportDateParser::parse(QString::fromUtf8(row.text)), row.expected)
                << zoneName << " " << row.text;
        }
    }
}

// The bubble's text is checked against ICU's ru_RU "HH:mm" for the instant the parser returns, so
// the fixed form, read in the current zone, is covered too.
TEST(SupportTime, ClockTimeInTheCurrentZoneAsIcuWritesIt) {
    const char* texts[] = {"2024-05-06T07:08:09Z", "2024-05-06T23:59:59.999+01:00",
                           "2024-12-31T18:30:00-05:00", "2024-05-06 07:08:09"};
    for (const char* zoneName : kZones) {
        ScopedTimeZone zone(zoneName);
        for (const char* text : texts) {
            const auto instant = SupportDateParser::parse(text);
            // Stops here, since dereferencing an empty result below would not be a meaningful
            // comparison.
            ASSERT_TRUE(instant) << text;
            const auto shown = kivSupportTime(text);
            ASSERT_TRUE(shown) << text;
            EXPECT_EQ(*shown, icuClockTime(*instant, zoneName)) << zoneName << " " << text;
        }
    }
    // The same instant reads differently once the zone changes: nothing is kept between calls.
    std::optional<QString> first;
    {
        ScopedTimeZone zone(kZones[0]);
        first = kivSupportTime("2024-05-06T07:08:09Z");
    }
    ScopedTimeZone zone(kZones[1]);
    EXPECT_NE(kivSupportTime("2024-05-06T07:08:09Z"), first);
}

// Texts the parser refuses give no time at all, including a date alone and the internet form
// without a zone.
TEST(SupportTime, NothingForTextsThatDoNotParse) {
    for (const char* text : {"", "   ", "2024-05-06", "not a date", "2024-05-06T07:08:09"}) {
        EXPECT_EQ(kivSupportTime(text), std::nullopt) << text;
    }
}

}  // namespace
