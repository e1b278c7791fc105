/*
 * Splits URL text into scheme, credentials, host, port, path, query and fragment, with hosts
 * brought to one canonical spelling so that equal addresses compare equal. parse_url works from
 * left to right on a cleaned copy of the text and hands the host of a web-like scheme to
 * parse_special_host, which decodes it and sends it on to the IPv6 or IPv4 parser or keeps it as a
 * lowercase name. The IPv6 parser yields eight 16-bit pieces that serialize_ipv6 writes out again.
 * Malformed input is answered with nullopt, and no state is shared between calls.
 */
#include "config/url.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tolvane::config {
namespace {

// The ASCII ranges are compared directly, so the answer does not depend on the locale and bytes
// from 0x80 up belong to none of these classes.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_hex first, because any other character falls through to the
// uppercase case.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Expects the scheme in lowercase, as parse_url stores it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return default_port(scheme).has_value() || scheme == "file";
}

// Decodes in a single pass: "%41" becomes "A", since 4 * 16 + 1 is 65, while an incomplete escape
// such as "%4" is copied unchanged. "%2541" becomes "%41" and is not decoded again.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The percent sign is on the list, so a host that still contains one after decoding is refused.
bool forbidden_domain_char(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" counts as zero, unlike an empty part, which is an error.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_hex(c)) {
            digit = hex_value(c);
        } else if (is_digit(c) && c - '0' < radix) {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > 0xffffffffULL) value = 0x100000000ULL;  // too large either way; stop growing
    }
    return value;
}

// The result has at least one element, even for an empty host, so callers may use back(). A
// trailing dot gives an empty last part: "1.2." yields "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Decides whether a host must be read as IPv4, looking only at the last part and ignoring one
// trailing dot. "a.09" counts as numeric here and then fails as an address, instead of passing as
// a name.
bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    }
    return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last part may span 5 - n bytes for n parts: below 2^32 when it stands alone, below 256
    // when there are four.
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) +
           "." + std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// piece is the index of the next 16-bit piece to fill, and compress is the index just after the
// "::", if one was seen. Pieces are stored from the left first and moved to their final places at
// the end.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    if (p < in.size() && in[p] == ':') {
        if (in.size() < 2 || in[1] != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (in[p] == ':') {
            // A second "::" would leave the length of both gaps undefined.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && p < in.size() && is_hex(in[p])) {
            value = value * 16 + hex_value(in[p]);
            ++p;
            ++length;
        }
        if (p < in.size() && in[p] == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex belong to a dotted decimal tail, so they are read again
            // from their start.
            p -= length;
            // The tail fills two pieces, so at most six may come before it.
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < in.size()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (in[p] == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (p >= in.size() || !is_digit(in[p])) return std::nullopt;
                while (p < in.size() && is_digit(in[p])) {
                    const int number = in[p] - '0';
                    if (ipv4_piece == -1) {
                        // A further digit after a leading zero is refused, so "01" is not a valid
                        // part.
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal parts share one piece: 192 then 168 gives 192 * 256 + 168, or
                // 0xc0a8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (p < in.size() && in[p] == ':') {
            ++p;
            // A single colon at the very end has no piece after it.
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces that follow the gap to the right end, last one first, leaving zeros in
        // between. For "::1" the 1 sits at index 1 with piece at 2, so one swap takes it to index
        // 7.
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // The strict comparison keeps the first of equally long runs, and starting from a length
        // of 1 leaves a lone zero written out.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // Past the first position the preceding piece has already written one colon, so only
            // one more is needed: 1, six zeros and 1 give "[1::1]".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = a[i];
        // The body runs at least once, so a zero piece is written as "0".
        do {
            piece.insert(piece.begin(), digits[v & 15]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Decoding comes before the checks, so an escaped forbidden character is refused just like a plain
// one. Bytes outside ASCII are refused too, and names are lowercased.
std::optional<std::string> parse_special_host(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    if (raw.front() == '[') {
        if (raw.size() < 2 || raw.back() != ']') return std::nullopt;
        return canonical_ipv6(raw.substr(1, raw.size() - 2));
    }
    std::string host = percent_decode(raw);
    for (char& c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || forbidden_domain_char(u)) return std::nullopt;
        c = lower(c);
    }
    if (host.empty()) return std::nullopt;
    // A host that ends in a number is either a valid IPv4 address or an error; it never falls back
    // to being a name.
    if (ends_in_a_number(host)) return parse_ipv4(host);
    return host;
}

}  // namespace

std::optional<std::string> canonical_ipv6(std::string_view inside_brackets) {
    auto address = parse_ipv6(inside_brackets);
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
}

std::optional<Url> parse_url(std::string_view text) {
    // Leading and trailing controls and spaces are dropped; tabs and newlines anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    }

    Url url;
    std::size_t p = 0;
    if (input.empty() || !is_alpha(input[0])) return std::nullopt;
    while (p < input.size() && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' ||
                                input[p] == '-' || input[p] == '.')) {
        url.scheme.push_back(lower(input[p]));
        ++p;
    }
    if (p >= input.size() || input[p] != ':') return std::nullopt;
    ++p;
    url.special = is_special(url.scheme);
    // This view points into the local input, so each part must be copied into the result before
    // returning.
    std::string_view rest = std::string_view(input).substr(p);

    auto is_end_of_authority = [&](char c) {
        return c == '/' || c == '?' || c == '#' || (url.special && c == '\\');
    };

    bool authority = false;
    if (url.special) {
        // Browsers read any run of slashes (or backslashes) after a special scheme.
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
            rest.remove_prefix(1);
        authority = true;
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        authority = true;
    }

    if (authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_end_of_authority(rest[end])) ++end;
        std::string_view auth = rest.substr(0, end);
        rest.remove_prefix(end);

        // The last "@" separates the credentials, so earlier ones stay part of them, while the
        // first colon splits name from password. Neither is percent-decoded.
        const std::size_t at = auth.rfind('@');
        if (at != std::string_view::npos) {
            const std::string_view userinfo = auth.substr(0, at);
            const std::size_t colon = userinfo.find(':');
            url.username = std::string(userinfo.substr(0, colon));
            if (colon != std::string_view::npos)
                url.password = std::string(userinfo.substr(colon + 1));
            auth.remove_prefix(at + 1);
        }

        std::string_view host = auth;
        std::optional<std::string_view> port;
        std::size_t colon = std::string_view::npos;
        // The closing bracket is found first because the colons inside an IPv6 address do not
        // introduce a port.
        if (!auth.empty() && auth.front() == '[') {
            const std::size_t close = auth.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            if (close + 1 < auth.size()) {
                if (auth[close + 1] != ':') return std::nullopt;
                colon = close + 1;
            }
        } else {
            colon = auth.find(':');
        }
        if (colon != std::string_view::npos) {
            host = auth.substr(0, colon);
            port = auth.substr(colon + 1);
        }

        if (port && !port->empty()) {
            std::uint32_t value = 0;
            for (char c : *port) {
                if (!is_digit(c)) return std::nullopt;
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                if (value > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
        }

        if (url.scheme == "file") {
            url.host = std::string(host);
        } else if (url.special) {
            auto parsed = parse_special_host(host);
            if (!parsed) return std::nullopt;
            url.host = std::move(*parsed);
        } else {
            // An opaque host: kept as written, but a bracketed address is still canonical.
            if (!host.empty() && host.front() == '[') {
                if (host.back() != ']') return std::nullopt;
                auto v6 = canonical_ipv6(host.substr(1, host.size() - 2));
                if (!v6) return std::nullopt;
                url.host = *v6;
            } else {
                url.host = std::string(host);
            }
        }
        url.has_host = true;
    }

    // The fragment is cut off before the query is looked for, so a "?" after the "#" stays in the
    // fragment.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.path = std::string(rest);
    // Special URLs get forward slashes and at least "/" as their path; other schemes keep the path
    // as written, even empty. Query and fragment are already split off, so their backslashes
    // remain.
    if (url.special) {
        for (char& c : url.path) {
            if (c == '\\') c = '/';
        }
        if (url.path.empty()) url.path = "/";
    }
    return url;
}

}  // namespace tolvane::config
