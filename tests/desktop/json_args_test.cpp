/*
 * Fixes the exact error texts of read_json for wrong input and the values it must read without
 * loss. The texts matter because they become the tail of the "invalid args" answers that a page
 * receives.
 */
#include "src/desktop/json_args.hpp"

#include <gtest/gtest.h>

namespace tolvane::desktop {
namespace {

// Gives the error text for T, or a marker if the value was read after all, so that a wrong success
// shows as a mismatch.
template <typename T>
std::string fault(const char* json) {
    auto r = read_json<T>(Json::parse(json));
    return r ? std::string("<read>") : r.error();
}

TEST(JsonArgs, WrongTypesAreDescribed) {
    struct Case {
        // T differs from row to row and must be known at compile time, so got is computed while
        // the table is built. A number of the right kind but outside the range is an "invalid
        // value" (-1 for u32, 4294967296 for i32), whereas 7.5 for i64 is an "invalid type".
        // Sequences and optionals report the fault of the inner value.
        std::string got, want;
    } cases[] = {
        {fault<std::int64_t>(R"("7")"), "invalid type: string \"7\", expected i64"},
        {fault<std::int64_t>("7.5"), "invalid type: floating point `7.5`, expected i64"},
        {fault<std::int64_t>("null"), "invalid type: null, expected i64"},
        {fault<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32"},
        {fault<std::int32_t>("4294967296"), "invalid value: integer `4294967296`, expected i32"},
        {fault<std::uint64_t>("true"), "invalid type: boolean `true`, expected u64"},
        {fault<std::string>("5"), "invalid type: integer `5`, expected a string"},
        {fault<std::string>("[]"), "invalid type: sequence, expected a string"},
        {fault<bool>("{}"), "invalid type: map, expected a boolean"},
        {fault<double>(R"("x")"), "invalid type: string \"x\", expected f64"},
        {fault<std::vector<std::string>>(R"("a")"),
         "invalid type: string \"a\", expected a sequence"},
        {fault<std::vector<std::int64_t>>(R"([1, "2"])"),
         "invalid type: string \"2\", expected i64"},
        {fault<std::map<std::string, bool>>("[true]"), "invalid type: sequence, expected a map"},
        {fault<std::optional<std::int64_t>>(R"("7")"), "invalid type: string \"7\", expected i64"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonArgs, ReadsValuesOfTheRightType) {
    // This is one beyond 2^53 in size, which a double cannot hold; a detour through double would
    // end in 992.
    EXPECT_EQ(read_json<std::int64_t>(Json::parse("-9007199254740993")).value(),
              -9007199254740993LL);
    // The largest 64-bit value, which a signed read would not hold.
    EXPECT_EQ(read_json<std::uint64_t>(Json::parse("18446744073709551615")).value(),
              18446744073709551615ULL);
    EXPECT_EQ(read_json<std::uint32_t>(Json::parse("4294967295")).value(), 4294967295U);
    // An integer is accepted where a double is wanted, though not the other way round.
    EXPECT_EQ(read_json<double>(Json::parse("3")).value(), 3.0);
    EXPECT_EQ(read_json<std::string>(Json::parse(R"("héllo")")).value(), "héllo");
    EXPECT_EQ(read_json<std::optional<std::int64_t>>(Json::parse("null")).value(), std::nullopt);
    EXPECT_EQ(read_json<std::vector<std::int64_t>>(Json::parse("[1,2]")).value(),
              (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(read_json<Json>(Json::parse(R"({"a":1})")).value(), Json::parse(R"({"a":1})"));
}

struct Record {
    int n = 0;
};
// The JSON library finds this by argument-dependent lookup, so it has to stay in the namespace of
// Record. at() throws when the key is absent.
void from_json(const Json& j, Record& r) {
    r.n = j.at("n").get<int>();
}

TEST(JsonArgs, RecordsWithTheirOwnFromJsonReportItsFault) {
    EXPECT_EQ(read_json<Record>(Json::parse(R"({"n": 4})")).value().n, 4);
    auto bad = read_json<Record>(Json::parse(R"({"m": 4})"));
    ASSERT_FALSE(bad.has_value());
    // The library's exception text starts with a bracketed tag, which does not appear in the
    // error.
    EXPECT_EQ(bad.error(), "key 'n' not found");
}

}  // namespace
}  // namespace tolvane::desktop
