/*
 * Parses version text into numbers and identifiers and orders two parsed versions. parse_version
 * cuts the text from the right, first build metadata and then the pre-release, until only the
 * three numbers remain. compare relies on what parsing enforced, above all that numeric
 * identifiers carry no leading zeros.
 */
#include "src/desktop/updater/semver.hpp"

#include <charconv>

namespace tolvane::updater {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool identifier_ok(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Refuses leading zeros ("01") but takes "0" itself; a value beyond 64 bits fails in from_chars
// and gives nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty pieces are kept, so "1..2" gives three and the callers' checks can refuse the empty one.
// The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == s.npos ? s.npos : at - start));
        if (at == s.npos) return out;
        start = at + 1;
    }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    Version v;
    // The build part goes first because it may itself contain a dash. "v1.2.0-rc.1+b-5" gives
    // build "b-5", then pre-release "rc" and "1", then the core "1.2.0".
    if (auto plus = text.find('+'); plus != text.npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!identifier_ok(id)) return std::nullopt;
        v.build = text.substr(plus + 1);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != text.npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier_ok(id)) return std::nullopt;
            // Only numeric identifiers are held to this: "01" is refused, "0a" is fine.
            if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release comes before its release.
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        const bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Comparing length and then text gives numeric order without converting, so
            // identifiers of any length work: "9" is below "10" because it is shorter.
            if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            // A numeric identifier ranks below one with letters or dashes, so "1.0.0-1" comes
            // before "1.0.0-rc".
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    // With all shared identifiers equal, the longer list is the later version: "rc" comes before
    // "rc.1".
    return a.pre.size() <=> b.pre.size();
}

}  // namespace tolvane::updater
