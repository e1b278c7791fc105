/*
 * Checks version parsing and ordering, on which the choice between update and no update rests.
 */
#include "src/desktop/updater/semver.hpp"

#include <gtest/gtest.h>

namespace tolvane::updater {
namespace {

TEST(Semver, OrdersByPrecedence) {
    // Each row is older than the next.
    const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0",      "1.0.1",        "1.2.0",         "1.10.0",
                               "2.0.0"};
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_EQ(compare(*a, *b), std::strong_ordering::less) << ascending[i];
        EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater) << ascending[i];
    }
    // Build metadata does not count in the order, and a leading v is accepted.
    EXPECT_EQ(compare(*parse_version("1.0.0+build.5"), *parse_version("v1.0.0")),
              std::strong_ordering::equal);
}

// The last entry has twenty digits, more than 64 bits hold, and must be refused instead of
// wrapping round.
TEST(Semver, RefusesWhatIsNoVersion) {
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.a.0",
                            "1.0.0+", "-1.0.0", "1.0.0-al_pha", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

}  // namespace
}  // namespace tolvane::updater
