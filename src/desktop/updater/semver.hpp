#pragma once
// Semantic versions (2.0.0): parsing and precedence; build metadata is ignored when
// comparing.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::updater {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
    std::string build;
};

// Accepts one leading "v" as release tags often carry it.
std::optional<Version> parse_version(std::string_view text);
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace tolvane::updater
