#pragma once
// A URL parsed the way browsers parse it (the WHATWG URL standard), as far as the scope
// checks need: scheme and host canonical, default ports dropped, user info kept apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::config {

struct Url {
    std::string scheme;    // lower case, without ":"
    bool special = false;  // http, https, ws, wss, ftp, file
    bool has_host = false;
    std::string username;
    std::string password;
    // lower-case domain, dotted-decimal IPv4 or "[...]" IPv6 in canonical form
    std::string host;
    std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
    std::string path;                   // the opaque path of a URL such as "mailto:a@b"
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// nullopt for text that a browser would not accept as an absolute URL. Hosts with
// characters outside ASCII are refused too: without an IDNA mapping their meaning is unsure.
std::optional<Url> parse_url(std::string_view text);

// "[...]" with the canonical text of an IPv6 address, or nullopt.
std::optional<std::string> canonical_ipv6(std::string_view inside_brackets);

}  // namespace tolvane::config
