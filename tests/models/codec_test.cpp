// The codec's type rules, shown through small records that use each kind of field.
#include "Models/JsonCodec.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Drives decodeJson with small records whose fromJson reads keys through JsonObjectReader's
// optional and required lookups, then checks which inputs decode and which throw JsonDecodeError.
// Probe has one optional field of each scalar kind, and Required has one mandatory integer, so
// each table row tests a single type rule. Later tests cover null versus absent keys, lists that
// fail as a whole, and error texts that name a path but never quote the input. The last test shows
// the writer dropping empty optionals.
struct Probe {
    std::optional<qint64> integer;
    std::optional<double> real;
    std::optional<bool> flag;
    std::optional<QString> text;

    // Each key feeds one field, in declaration order. A key that is absent or null leaves its
    // field empty.
    static Probe fromJson(const JsonObjectReader& r) {
        return {r.optional<qint64>("i"), r.optional<double>("r"), r.optional<bool>("b"),
                r.optional<QString>("t")};
    }
};

struct Required {
    qint64 n = 0;
    // Unlike optional, required throws when n is absent or null.
    static Required fromJson(const JsonObjectReader& r) { return {r.required<qint64>("n")}; }
};

struct Case {
    const char* json;
    bool ok;
};

TEST(JsonCodec, IntegerRule) {
    // A value is an integer if it is whole and inside qint64's range, whether written as an
    // integer or as a real. So 5.0 passes, while 5.5 and both spellings of 2^63 fail. Strings and
    // booleans are never coerced.
    const Case cases[] = {
        {R"({"i":5})", true},
        {R"({"i":5.0})", true},
        {R"({"i":-5})", true},
        {R"({"i":9223372036854775807})", true},
        {R"({"i":-9223372036854775808})", true},
        {R"({"i":5.5})", false},
        {R"({"i":9223372036854775808})", false},   // 2^63 as an integer literal
        {R"({"i":9.223372036854775808e18})", false},  // 2^63 as a real
        {R"({"i":1e300})", false},
        {R"({"i":"5"})", false},
        {R"({"i":true})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.ok) {
            EXPECT_NO_THROW(decodeJson<Probe>(c.json));
        } else {
            EXPECT_THROW(decodeJson<Probe>(c.json), JsonDecodeError);
        }
    }
    // The real 5.0 is stored as the integer 5, not rejected.
    EXPECT_EQ(decodeJson<Probe>(R"({"i":5.0})").integer, 5);
    // The most negative qint64 is accepted exactly, so the lower range check includes its end.
    EXPECT_EQ(decodeJson<Probe>(R"({"i":-9223372036854775808})").integer,
              std::numeric_limits<qint64>::min());
}

TEST(JsonCodec, BooleanTextAndRealRules) {
    // Booleans accept only true and false, and text accepts only strings, with the empty string
    // allowed. Reals accept whole numbers as well as fractions.
    const Case cases[] = {
        {R"({"b":true})", true},  {R"({"b":false})", true}, {R"({"b":1})", false},
        {R"({"b":0})", false},    {R"({"b":"true"})", false},
        {R"({"t":""})", true},    {R"({"t":5})", false},    {R"({"t":["a"]})", false},
        {R"({"r":5})", true},     {R"({"r":5.25})", true},  {R"({"r":"5"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.ok) {
            EXPECT_NO_THROW(decodeJson<Probe>(c.json));
        } else {
            EXPECT_THROW(decodeJson<Probe>(c.json), JsonDecodeError);
        }
    }
    // A whole number read as a real becomes 5.0.
    EXPECT_EQ(decodeJson<Probe>(R"({"r":5})").real, 5.0);
}

TEST(JsonCodec, NullMissingAndUnknownKeys) {
    // Null reads as absent for optional fields. Keys the record never asks for are skipped,
    // however deeply nested.
    const auto p = decodeJson<Probe>(R"({"i":null,"t":null,"unknown":[1,2,{"x":null}]})");
    EXPECT_FALSE(p.integer);
    EXPECT_FALSE(p.text);
    // Required rejects a null n, a missing n, and a top-level array where an object belongs. An
    // extra key such as m is ignored.
    EXPECT_THROW(decodeJson<Required>(R"({"n":null})"), JsonDecodeError);
    EXPECT_THROW(decodeJson<Required>(R"({})"), JsonDecodeError);
    EXPECT_THROW(decodeJson<Required>(R"([])"), JsonDecodeError);
    EXPECT_EQ(decodeJson<Required>(R"({"n":3,"m":"x"})").n, 3);
}

TEST(JsonCodec, OneBadElementFailsTheWholeList) {
    // Each element is decoded with its record's rules, and one bad element fails the whole call.
    // An object is not accepted where a list is expected.
    EXPECT_EQ(decodeJson<QList<Required>>(R"([{"n":1},{"n":2}])").size(), 2);
    EXPECT_THROW(decodeJson<QList<Required>>(R"([{"n":1},{"n":"2"}])"), JsonDecodeError);
    EXPECT_THROW(decodeJson<QList<Required>>(R"({"n":1})"), JsonDecodeError);
}

TEST(JsonCodec, ErrorsNameThePathButNeverTheInput) {
    // The value looks like a credential so the checks below can show that neither the detail nor
    // what() echoes it.
    const QByteArray secret = R"({"n":"sk-live-SECRET-TOKEN"})";
    try {
        decodeJson<Required>(secret);
        FAIL() << "decoded";
    } catch (const JsonDecodeError& e) {
        // The detail gives the JSON path $.n and the expected type, with nothing taken from the
        // value.
        EXPECT_EQ(e.detail(), "$.n: expected a whole number that fits 64 bits");
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
    try {
        // Malformed JSON fails in parsing, not in decoding. The error text must still leave out
        // the bad token.
        decodeJson<Required>(R"({"n": SECRET-TOKEN})");
        FAIL() << "parsed";
    } catch (const JsonDecodeError& e) {
        EXPECT_EQ(e.detail().find("SECRET"), std::string::npos) << e.detail();
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
    // Not UTF-8 inside a string.
    EXPECT_THROW(decodeJson<Probe>(QByteArray("{\"t\":\"\xff\"}")), JsonDecodeError);
}

// Whatever the library itself refuses (a number beyond a double, for one) is the codec's own
// error too, and no failure quotes what it read: not a number, not a member's name.
TEST(JsonCodec, EveryFailureIsTheCodecsErrorWithoutTheInput) {
    // Each row pairs a failing decode with a fragment of its input that must appear in neither
    // error text.
    struct Row {
        const char* name;
        std::function<void()> decode;
        const char* input;  // a piece of the input no error text may hold
    } rows[] = {
        {"a bare number beyond a double", [] { decodeJson<Probe>("9e999"); }, "9e999"},
        {"a negative one", [] { decodeJson<Probe>("-9e999"); }, "9e999"},
        {"a member beyond a double", [] { decodeJson<Required>(R"({"n":19e999})"); }, "19e999"},
        {"an ignored member beyond a double", [] { decodeJson<Probe>(R"({"x":[1e400]})"); }, "1e400"},
        {"in a list", [] { decodeJson<QList<Required>>(R"([{"n":1},{"n":2E+9999}])"); }, "9999"},
        {"a map member's name", [] { decodeJson<QMap<QString, qint64>>(R"({"SECRET-NAME":"x"})"); },
         "SECRET-NAME"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.decode();
            ADD_FAILURE() << "decoded";
        } catch (const JsonDecodeError& e) {
            // The detail and what() are checked separately because either one could carry the
            // input.
            EXPECT_EQ(e.detail().find(row.input), std::string::npos) << e.detail();
            EXPECT_EQ(std::string(e.what()).find(row.input), std::string::npos) << e.what();
        } catch (const std::exception&) {
            ADD_FAILURE() << "escaped as another error";
        }
    }
}

TEST(JsonCodec, EncodingLeavesAbsentOptionalsOut) {
    // Each put adds one key. The absent optional b is left out entirely, while the empty map d is
    // still written as {}.
    JsonObjectWriter w;
    w.put("a", QString("x"));
    w.put("b", std::optional<QString>());
    w.put("c", std::optional<qint64>(7));
    w.put("d", QMap<QString, QString>());
    const Json out = w.take();
    EXPECT_EQ(out, Json::parse(R"({"a":"x","c":7,"d":{}})"));
}

}  // namespace
