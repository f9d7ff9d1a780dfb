#include "Views/Kit/KIVByteCountFormatter.h"
#include "Views/Kit/KIVLatencyFormatter.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The formatter writes in the process's locale, as the system's does; each case sets one.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

constexpr quint64 kInt64Max = quint64(std::numeric_limits<qint64>::max());

}  // namespace

// File style is the locale's decimal data size (QLocale::formattedDataSize with SI
// units, base 1000), whole kilobytes, one decimal for megabytes, two above; counters past
// the signed range are shown as its maximum.
TEST(ByteCountFormatter, FileStyleIsTheLocalesDecimalDataSize) {
    struct Case {
        quint64 bytes;
        qint64 shown;
        int decimals;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 1, 0},
        {999, 999, 0},
        {1000, 1000, 0},
        {1500, 1500, 0},
        {999'999, 999'999, 0},
        {1'000'000, 1'000'000, 1},
        {123'456'789, 123'456'789, 1},
        {1'000'000'000, 1'000'000'000, 2},
        {5'368'709'120, 5'368'709'120, 2},
        {kInt64Max, qint64(kInt64Max), 2},
        {kInt64Max + 1, qint64(kInt64Max), 2},
        {std::numeric_limits<quint64>::max(), qint64(kInt64Max), 2},
    };
    for (const char* name : {"ru_RU", "en_US"}) {
        const LocaleScope scope{QLocale(QString::fromLatin1(name))};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << name << " " << c.bytes);
            EXPECT_EQ(KIVByteCountFormatter::fileStyle(c.bytes).toStdString(),
                      QLocale().formattedDataSize(c.shown, c.decimals, QLocale::DataSizeSIFormat)
                          .toStdString());
        }
    }
}

// What the traffic panel shows: the English byte words become "Б" ("bytes" before "byte",
// so no "Бs"); other languages' words and the larger units stay.
TEST(ByteCountFormatter, TrafficTextWritesEnglishByteWordsAsB) {
    struct Case {
        const char* locale;
        quint64 bytes;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", 0, "0 Б"},
        {"en_US", 1, "1 Б"},
        {"en_US", 512, "512 Б"},
        {"en_US", 1'500'000, "1.5 MB"},
        {"en_US", std::numeric_limits<quint64>::max(), "9.22 EB"},
        {"ru_RU", 1'500, "2 кБ"},
        {"ru_RU", 1'500'000, "1,5 МБ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " " << c.bytes);
        const LocaleScope scope{QLocale(QString::fromLatin1(c.locale))};
        EXPECT_EQ(KIVByteCountFormatter::trafficText(c.bytes).toStdString(), c.text);
    }
    // Russian byte words are left to the locale.
    const LocaleScope scope{QLocale(QStringLiteral("ru_RU"))};
    EXPECT_EQ(KIVByteCountFormatter::trafficText(512), KIVByteCountFormatter::fileStyle(512));
}

// Whole milliseconds, halves away from zero, only when finite and within the signed 64-bit
// range after rounding.
TEST(LatencyFormatter, RoundsHalvesAwayFromZeroWithinRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double twoTo63 = 9223372036854775808.0;
    struct Case {
        double latency;
        std::optional<qint64> whole;
    };
    const Case cases[] = {
        {12.5, 13},
        {12.49, 12},
        {41.5, 42},
        {0, 0},
        {0.4, 0},
        {-0.4, 0},
        {-0.5, -1},
        {-12.5, -13},
        {std::nan(""), std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {twoTo63, std::nullopt},
        {std::nextafter(twoTo63, 0.0), qint64(9223372036854774784LL)},
        {-twoTo63, std::numeric_limits<qint64>::min()},
        {std::nextafter(-twoTo63, -inf), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        EXPECT_EQ(KIVLatencyFormatter::wholeMilliseconds(c.latency), c.whole);
    }
}

TEST(LatencyFormatter, TextIsTheWholeNumberAndMs) {
    struct Case {
        std::optional<double> latency;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {12.5, QStringLiteral("13 мс")},
        {-0.4, QStringLiteral("0 мс")},
        {-0.5, QStringLiteral("-1 мс")},
        {-9223372036854775808.0, QStringLiteral("-9223372036854775808 мс")},
        {std::nullopt, std::nullopt},
        {std::nan(""), std::nullopt},
        {1e300, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency.value_or(-1));
        EXPECT_EQ(KIVLatencyFormatter::text(c.latency), c.text);
    }
}
