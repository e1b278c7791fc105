#pragma once
// The tables that decide which shell ("plugin:") commands the page may call, and the URL
// scopes the HTTP client and URL opener work under.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::config {

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct Grant {
    std::vector<std::string> windows;  // glob patterns of window labels
    bool local_origin = true;          // only the page served from the embedded assets
    std::optional<std::uint64_t> scope_id;
};

struct PermissionManifest {
    std::string plugin;
    std::map<std::string, std::vector<std::string>> permissions;  // "allow-x" -> commands
    std::vector<std::string> default_set;
};

struct Permissions {
    std::vector<PermissionManifest> manifests;
    std::map<std::string, std::vector<Grant>> allowed;  // "plugin:http|fetch" -> grants
    std::map<std::string, std::vector<Grant>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // plugin name -> scope
    bool app_commands_have_permissions = false;
};

Permissions build_permissions();

// The outcome of checking one plugin command.
struct Resolved {
    std::vector<Scope> scopes;  // the grants' command scopes, then the plugin's global scope
};

// nullopt when the command is not granted to the window for the origin.
std::optional<Resolved> resolve_command(const Permissions& p, std::string_view key,
                                        std::string_view window_label, bool local_origin);

// True when the URL matches at least one allow entry and no deny entry of the scopes.
bool url_in_scope(const std::vector<Scope>& scopes, std::string_view url);

// WHATWG URL Pattern matching for the forms the tables use ("http://*:*",
// "http://[fd00\\:ec2\\:\\:254]:*", "mailto:*").
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace tolvane::config
