// URL patterns in the WHATWG URL Pattern syntax, for the forms the permission tables use:
// "scheme://host", "scheme://host:port" and "scheme:*", where "*" matches any text of its
// part, "*" as the port matches any port or none, a backslash escapes the next character
// (the colons of a bracketed IPv6 address), and a pattern that ends after the host or the
// port matches every path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "config/url.hpp"

namespace tolvane::config {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// One part of a pattern: literal text with unescaped "*" wildcards.
struct Part {
    std::string text;            // escapes removed; wildcard positions below
    std::vector<bool> wildcard;  // per character of text
    bool has_wildcard() const {
        for (bool w : wildcard) {
            if (w) return true;
        }
        return false;
    }
};

Part make_part(std::string_view raw, bool fold_case) {
    Part part;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            ++i;
            part.text.push_back(fold_case ? lower(raw[i]) : raw[i]);
            part.wildcard.push_back(false);
        } else {
            part.text.push_back(fold_case ? lower(raw[i]) : raw[i]);
            part.wildcard.push_back(raw[i] == '*');
        }
    }
    return part;
}

bool glob(const Part& pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.text.size() && pattern.wildcard[p]) {
            star = p++;
            mark = t;
        } else if (p < pattern.text.size() && pattern.text[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.text.size() && pattern.wildcard[p]) ++p;
    return p == pattern.text.size();
}

// Index of the first of `stops` not escaped by a backslash, or npos.
std::size_t find_unescaped(std::string_view s, std::string_view stops, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (stops.find(s[i]) != std::string_view::npos) return i;
    }
    return std::string_view::npos;
}

struct Pattern {
    Part scheme;
    bool authority = false;
    Part host;
    std::optional<Part> port;  // nullopt: the URL must have no port (or its default)
    std::optional<Part> path;  // nullopt: every path
};

std::optional<Pattern> parse_pattern(std::string_view text) {
    Pattern pattern;
    const std::size_t colon = find_unescaped(text, ":");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    pattern.scheme = make_part(text.substr(0, colon), true);
    std::string_view rest = text.substr(colon + 1);

    if (!rest.starts_with("//")) {
        pattern.path = make_part(rest, false);
        return pattern;
    }
    rest.remove_prefix(2);
    pattern.authority = true;
    std::size_t end = find_unescaped(rest, "/?#");
    std::string_view auth = rest.substr(0, end);
    if (end != std::string_view::npos) pattern.path = make_part(rest.substr(end), false);

    std::string_view host = auth;
    std::size_t port_colon = std::string_view::npos;
    if (auth.starts_with("[")) {
        const std::size_t close = find_unescaped(auth, "]");
        if (close == std::string_view::npos) return std::nullopt;
        if (close + 1 < auth.size()) {
            if (auth[close + 1] != ':') return std::nullopt;
            port_colon = close + 1;
        }
    } else {
        port_colon = find_unescaped(auth, ":");
    }
    if (port_colon != std::string_view::npos) {
        host = auth.substr(0, port_colon);
        pattern.port = make_part(auth.substr(port_colon + 1), false);
    }
    if (host.empty()) return std::nullopt;
    pattern.host = make_part(host, true);

    // A literal host is compared in the form the URL parser gives it.
    if (!pattern.host.has_wildcard()) {
        std::string_view literal = pattern.host.text;
        std::optional<std::string> canonical;
        if (literal.starts_with("[") && literal.ends_with("]")) {
            canonical = canonical_ipv6(literal.substr(1, literal.size() - 2));
        } else if (auto url = parse_url(pattern.scheme.text + "://" + std::string(literal))) {
            canonical = url->host;
        }
        if (!canonical) return std::nullopt;
        pattern.host = make_part(*canonical, false);
        for (std::size_t i = 0; i < pattern.host.wildcard.size(); ++i) {
            pattern.host.wildcard[i] = false;
        }
    }
    // A port written as the scheme's default is no port, as in the URL.
    if (pattern.port && !pattern.port->has_wildcard()) {
        if (pattern.port->text.empty()) {
            pattern.port.reset();
        } else if (auto url = parse_url(pattern.scheme.text + "://x:" + pattern.port->text)) {
            if (url->port) {
                pattern.port = make_part(std::to_string(*url->port), false);
            } else {
                pattern.port.reset();
            }
        } else {
            return std::nullopt;
        }
    }
    return pattern;
}

}  // namespace

bool url_pattern_matches(std::string_view pattern_text, std::string_view url_text) {
    const auto pattern = parse_pattern(pattern_text);
    const auto url = parse_url(url_text);
    if (!pattern || !url) return false;
    if (!glob(pattern->scheme, url->scheme)) return false;

    if (pattern->authority) {
        if (!url->has_host || !glob(pattern->host, url->host)) return false;
        if (pattern->port) {
            const std::string port = url->port ? std::to_string(*url->port) : std::string();
            if (!glob(*pattern->port, port)) return false;
        } else if (url->port) {
            return false;
        }
        if (pattern->path && !glob(*pattern->path, url->path)) return false;
        return true;
    }
    // "mailto:*": what follows the scheme is the opaque path; a lone "*" takes any URL of
    // the scheme.
    if (pattern->path->text == "*" && pattern->path->wildcard.front()) return true;
    return !url->has_host && glob(*pattern->path, url->path);
}

}  // namespace tolvane::config
