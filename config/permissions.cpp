/*
 * Decides which plugin commands the page may call and which URLs they may use. build_permissions()
 * comes first: it lists the plugins' commands and named permissions, expands the capability table
 * into single commands, and stores a grant for each under a key such as "plugin:window|hide".
 * resolve_command() looks up such a key for a window and origin and returns the scopes of the
 * grants that apply, in the form url_in_scope() takes to judge one URL. The tables are joined by
 * name, so a permission misspelt in the capability table grants nothing and raises no error.
 */
#include "config/permissions.hpp"

#include <initializer_list>
#include <string_view>

namespace tolvane::config {
namespace {

using Names = std::initializer_list<std::string_view>;

// Permission names use hyphens where command names use underscores: "read_text_file" becomes
// "read-text-file", giving "allow-read-text-file".
std::string kebab(std::string_view command) {
    std::string out(command);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

// A plugin's manifest: "allow-x" and "deny-x" for each command, any scope permissions
// (which grant no command), and the default set.
PermissionManifest manifest(std::string_view plugin, Names commands, Names default_set,
                            Names scope_permissions = {}) {
    PermissionManifest m;
    m.plugin = std::string(plugin);
    for (std::string_view c : commands) {
        // Both names map to the same command in its underscore form, which is the form used in
        // keys and scope ids. The prefix alone tells allow from deny, and expand() checks it.
        m.permissions["allow-" + kebab(c)] = {std::string(c)};
        m.permissions["deny-" + kebab(c)] = {std::string(c)};
    }
    // An empty command list keeps the name known while granting nothing.
    for (std::string_view s : scope_permissions) m.permissions[std::string(s)] = {};
    for (std::string_view d : default_set) m.default_set.emplace_back(d);
    return m;
}

// Listing a command here does not grant it. A command becomes callable only when the capability
// table in build_permissions() reaches it, by its own permission or through a default set. Adding
// a name to a default set of a "core:" manifest therefore opens that command to the page at once,
// because the table includes "core:default".
std::vector<PermissionManifest> manifests() {
    std::vector<PermissionManifest> all;
    all.push_back(manifest("autostart", {"enable", "disable", "is_enabled"},
                           {"allow-enable", "allow-disable", "allow-is-enabled"}));
    // With an empty default set, each clipboard command has to be granted by name; the capability
    // table does so for write_text alone.
    all.push_back(manifest(
        "clipboard-manager",
        {"read_text", "write_text", "read_image", "write_image", "write_html", "clear"}, {}));
    // "core" has no commands of its own; its default set is filled below.
    all.push_back(manifest("core", {}, {}));
    // The default set leaves out the commands that show or hide the app, set its theme or fetch
    // its icon.
    all.push_back(manifest("core:app",
                           {"version", "name", "shell_version", "identifier", "bundle_type",
                            "app_show", "app_hide", "default_window_icon", "set_app_theme",
                            "register_listener", "remove_listener", "supports_multiple_windows"},
                           {"allow-version", "allow-name", "allow-shell-version",
                            "allow-identifier", "allow-bundle-type", "allow-register-listener",
                            "allow-remove-listener", "allow-supports-multiple-windows"}));
    all.push_back(manifest("core:event", {"listen", "unlisten", "emit", "emit_to"},
                           {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
    all.push_back(
        manifest("core:image", {"new", "from_bytes", "from_path", "rgba", "size"},
                 {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}));
    // The default set repeats the whole command list, so a new menu command must be added in both
    // places, with hyphens in the second, to be reachable through "core:default".
    all.push_back(manifest("core:menu",
                           {"new",
                            "append",
                            "prepend",
                            "insert",
                            "remove",
                            "remove_at",
                            "items",
                            "get",
                            "popup",
                            "create_default",
                            "set_as_app_menu",
                            "set_as_window_menu",
                            "text",
                            "set_text",
                            "is_enabled",
                            "set_enabled",
                            "set_accelerator",
                            "set_as_windows_menu_for_nsapp",
                            "set_as_help_menu_for_nsapp",
                            "is_checked",
                            "set_checked",
                            "set_icon"},
                           {"allow-new",
                            "allow-append",
                            "allow-prepend",
                            "allow-insert",
                            "allow-remove",
                            "allow-remove-at",
                            "allow-items",
                            "allow-get",
                            "allow-popup",
                            "allow-create-default",
                            "allow-set-as-app-menu",
                            "allow-set-as-window-menu",
                            "allow-text",
                            "allow-set-text",
                            "allow-is-enabled",
                            "allow-set-enabled",
                            "allow-set-accelerator",
                            "allow-set-as-windows-menu-for-nsapp",
                            "allow-set-as-help-menu-for-nsapp",
                            "allow-is-checked",
                            "allow-set-checked",
                            "allow-set-icon"}));
    all.push_back(
        manifest("core:path",
                 {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                  "basename", "is_absolute"},
                 {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                  "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}));
    all.push_back(manifest("core:resources", {"close"}, {"allow-close"}));
    all.push_back(
        manifest("core:tray",
                 {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                  "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                  "set_icon_with_as_template", "set_show_menu_on_left_click"},
                 {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
                  "allow-set-menu", "allow-set-tooltip", "allow-set-title", "allow-set-visible",
                  "allow-set-temp-dir-path", "allow-set-icon-as-template",
                  "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}));
    // Only the queries and the devtools toggle are in the default set; creating, closing, moving,
    // sizing and zooming webviews are not.
    all.push_back(
        manifest("core:webview",
                 {"get_all_webviews", "webview_position", "webview_size",
                  "internal_toggle_devtools", "create_webview", "create_webview_window",
                  "webview_close", "set_webview_size", "set_webview_position", "set_webview_focus",
                  "set_webview_zoom", "webview_hide", "webview_show", "clear_all_browsing_data"},
                 {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                  "allow-internal-toggle-devtools"}));
    // The default set holds the queries and internal_toggle_maximize. Commands that change a
    // window otherwise need their own line in the capability table, as hide and set_size have;
    // close has none, so "plugin:window|close" is refused.
    all.push_back(manifest("core:window",
                           {"get_all_windows",
                            "scale_factor",
                            "inner_position",
                            "outer_position",
                            "inner_size",
                            "outer_size",
                            "is_fullscreen",
                            "is_minimized",
                            "is_maximized",
                            "is_focused",
                            "is_decorated",
                            "is_resizable",
                            "is_maximizable",
                            "is_minimizable",
                            "is_closable",
                            "is_visible",
                            "is_enabled",
                            "title",
                            "current_monitor",
                            "primary_monitor",
                            "monitor_from_point",
                            "available_monitors",
                            "cursor_position",
                            "theme",
                            "is_always_on_top",
                            "activity_name",
                            "scene_identifier",
                            "internal_toggle_maximize",
                            "create",
                            "center",
                            "request_user_attention",
                            "set_resizable",
                            "set_maximizable",
                            "set_minimizable",
                            "set_closable",
                            "set_title",
                            "maximize",
                            "unmaximize",
                            "minimize",
                            "unminimize",
                            "show",
                            "hide",
                            "close",
                            "destroy",
                            "set_decorations",
                            "set_shadow",
                            "set_always_on_top",
                            "set_always_on_bottom",
                            "set_content_protected",
                            "set_size",
                            "set_min_size",
                            "set_max_size",
                            "set_position",
                            "set_fullscreen",
                            "set_focus",
                            "set_skip_taskbar",
                            "set_cursor_grab",
                            "set_cursor_visible",
                            "set_cursor_icon",
                            "set_cursor_position",
                            "set_ignore_cursor_events",
                            "start_dragging",
                            "start_resize_dragging",
                            "set_progress_bar",
                            "set_icon",
                            "set_theme",
                            "toggle_maximize",
                            "set_enabled",
                            "set_focusable"},
                           {"allow-get-all-windows",    "allow-scale-factor",
                            "allow-inner-position",     "allow-outer-position",
                            "allow-inner-size",         "allow-outer-size",
                            "allow-is-fullscreen",      "allow-is-minimized",
                            "allow-is-maximized",       "allow-is-focused",
                            "allow-is-decorated",       "allow-is-resizable",
                            "allow-is-maximizable",     "allow-is-minimizable",
                            "allow-is-closable",        "allow-is-visible",
                            "allow-is-enabled",         "allow-title",
                            "allow-current-monitor",    "allow-primary-monitor",
                            "allow-monitor-from-point", "allow-available-monitors",
                            "allow-cursor-position",    "allow-theme",
                            "allow-is-always-on-top",   "allow-activity-name",
                            "allow-scene-identifier",   "allow-internal-toggle-maximize"}));
    all.push_back(
        manifest("dialog", {"open", "save", "message", "ask", "confirm"},
                 {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
    // The three default names are scope permissions without commands, so "fs:default" would grant
    // no command. File access comes from the single permissions named in the capability table.
    all.push_back(
        manifest("fs",
                 {"read_file", "read_text_file", "read_text_file_lines", "write_file",
                  "write_text_file", "read_dir", "mkdir", "remove", "rename", "copy_file", "exists",
                  "stat", "lstat", "truncate", "watch", "unwatch"},
                 {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"},
                 {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
    // Has an empty default set and no line in the capability table, so the page cannot call these
    // commands.
    all.push_back(manifest(
        "global-shortcut",
        {"register", "register_all", "unregister", "unregister_all", "is_registered"}, {}));
    all.push_back(manifest(
        "http", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"},
        {"allow-fetch", "allow-fetch-cancel", "allow-fetch-send", "allow-fetch-read-body",
         "allow-fetch-cancel-body"}));
    // allow-default-urls grants no command. The URLs that go with it are set in
    // build_permissions() as the global scope of "opener".
    all.push_back(manifest("opener", {"open_url", "open_path", "reveal_item_in_dir"},
                           {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"},
                           {"allow-default-urls"}));
    // The default set includes exit, but the capability table takes only allow-restart, so the
    // page can restart the program and not end it with exit.
    all.push_back(manifest("process", {"exit", "restart"}, {"allow-exit", "allow-restart"}));
    all.push_back(
        manifest("updater", {"check", "download", "install", "download_and_install"},
                 {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));

    // "core:default" is the union of the default sets of the "core:" manifests.
    PermissionManifest* core = nullptr;
    // The pointer is taken only after the last push_back, since growing the vector would move the
    // manifests. The loop below adds to core's own default set and not to the vector, so the
    // pointer stays valid.
    for (auto& m : all) {
        if (m.plugin == "core") core = &m;
    }
    for (const auto& m : all) {
        // "core" itself lacks the colon and is passed over, so its default set is not extended
        // while it is being read.
        if (!m.plugin.starts_with("core:")) continue;
        // The manifest name goes in front, as in "core:app:allow-version", because the same
        // permission name, such as "allow-new", occurs in several manifests.
        for (const auto& p : m.default_set) core->default_set.push_back(m.plugin + ":" + p);
    }
    return all;
}

// The result points into the vector and holds only while the vector is left unchanged. An unknown
// name gives null.
const PermissionManifest* find_manifest(const std::vector<PermissionManifest>& all,
                                        std::string_view plugin) {
    for (const auto& m : all) {
        if (m.plugin == plugin) return &m;
    }
    return nullptr;
}

// The commands (manifest, command) that a permission of a manifest grants; "default"
// expands to the default set, whose entries may name another manifest ("core:app:allow-x").
void expand(const std::vector<PermissionManifest>& all, const PermissionManifest& m,
            std::string_view permission,
            std::vector<std::pair<const PermissionManifest*, std::string>>& out) {
    if (permission == "default") {
        for (const auto& entry : m.default_set) {
            // The split is at the last colon, since manifest names contain one too:
            // "core:app:allow-version" gives "core:app" and "allow-version". An entry without a
            // colon belongs to the manifest at hand.
            const std::size_t colon = entry.rfind(':');
            if (colon == std::string::npos) {
                // The recursion ends because the entries lead to single permissions. A default set
                // that led back to itself would never finish.
                expand(all, m, entry, out);
            } else if (const auto* other = find_manifest(all, entry.substr(0, colon))) {
                expand(all, *other, entry.substr(colon + 1), out);
            }
        }
        return;
    }
    const auto it = m.permissions.find(std::string(permission));
    // Unknown names and deny permissions add nothing, so a deny name in a default set does not
    // take away what another entry grants.
    if (it == m.permissions.end() || permission.starts_with("deny-")) return;
    for (const auto& command : it->second) out.emplace_back(&m, command);
}

// Drops the "core:" prefix, five characters, because the page names these commands without it:
// "core:window" with "hide" gives "plugin:window|hide". A plugin outside core must therefore not
// share a short name with a core one, or their grants would fall under the same keys.
std::string command_key(const PermissionManifest& m, std::string_view command) {
    std::string_view plugin = m.plugin;
    if (plugin.starts_with("core:")) plugin.remove_prefix(5);
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// The program's one capability: the window "overlay", the local origin, these sets.
struct CapabilityEntry {
    std::string_view manifest;
    std::string_view permission;
    // Pairs a command name, with underscores and no "allow-", with the id of its scope in
    // command_scopes. A command not listed gets a grant without a scope.
    std::initializer_list<std::pair<std::string_view, std::uint64_t>> scope_ids = {};
};

constexpr std::string_view kOverlay = "overlay";

// Stores each pattern as an object with the member "url", the one url_in_scope() reads.
Scope url_scope(Names allow, Names deny) {
    Scope s;
    for (auto u : allow) s.allow.push_back({{"url", std::string(u)}});
    for (auto u : deny) s.deny.push_back({{"url", std::string(u)}});
    return s;
}

// Walks both strings once and remembers only the latest star. On a mismatch it returns to that
// star and lets it take one more character. For "a*c" against "abcc" the star first takes nothing,
// then "b", then "bc", after which the last "c" matches and the pattern is used up.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over may stand for nothing, but any other remaining character means the text was
    // too short.
    return p == pattern.size();
}

// A grant marked local_origin needs a local caller as well as a matching window label; without the
// mark the origin is not looked at. An empty window list matches nothing.
bool grant_applies(const Grant& g, std::string_view window_label, bool local_origin) {
    if (g.local_origin && !local_origin) return false;
    for (const auto& w : g.windows) {
        if (glob_match(w, window_label)) return true;
    }
    return false;
}

}  // namespace

Permissions build_permissions() {
    Permissions p;
    p.manifests = manifests();

    // The full list of what the overlay window may do. Most lines widen the defaults by one named
    // permission; commands that no line reaches have no entry in the allowed map and are refused.
    const CapabilityEntry capability[] = {
        {"core", "default"},
        {"core:window", "allow-hide"},
        {"core:window", "allow-show"},
        {"core:window", "allow-set-focus"},
        {"core:window", "allow-set-size"},
        {"core:window", "allow-set-position"},
        {"core:window", "allow-start-dragging"},
        {"autostart", "default"},
        {"clipboard-manager", "allow-write-text"},
        {"dialog", "allow-open"},
        {"dialog", "allow-save"},
        {"fs", "allow-read-file"},
        {"fs", "allow-read-text-file"},
        {"fs", "allow-write-text-file"},
        {"http",
         "default",
         {{"fetch", 2},
          {"fetch_cancel", 3},
          {"fetch_send", 4},
          {"fetch_read_body", 5},
          {"fetch_cancel_body", 6}}},
        {"opener", "default"},
        {"opener", "allow-open-url", {{"open_url", 1}}},
        {"process", "allow-restart"},
        {"updater", "default"},
    };
    for (const auto& entry : capability) {
        const PermissionManifest* m = find_manifest(p.manifests, entry.manifest);
        std::vector<std::pair<const PermissionManifest*, std::string>> commands;
        // The table may name only manifests that manifests() builds, since find_manifest() gives
        // null for others and m is dereferenced here.
        expand(p.manifests, *m, entry.permission, commands);
        for (const auto& [owner, command] : commands) {
            Grant grant;
            grant.windows = {std::string(kOverlay)};
            grant.local_origin = true;
            for (const auto& [name, id] : entry.scope_ids) {
                // The comparison is by command, so one line of the table can give each command of
                // a default set its own scope, as the http line does.
                if (name == command) grant.scope_id = id;
            }
            auto& grants = p.allowed[command_key(*owner, command)];
            // A command reached through two sets has the same grant twice; one does.
            bool duplicate = false;
            // The scope id is part of the comparison. open_url is reached through the opener
            // default set without an id and again with id 1; these differ, so both grants stay and
            // the scope is not lost.
            for (const auto& g : grants) {
                duplicate = duplicate ||
                            (g.windows == grant.windows && g.local_origin == grant.local_origin &&
                             g.scope_id == grant.scope_id);
            }
            if (!duplicate) grants.push_back(std::move(grant));
        }
    }

    // Allows any http or https host and then denies the hosts that serve cloud instance metadata,
    // which would match the allow patterns too. This works because url_in_scope() lets a deny win.
    // Most hosts appear both with and without a port part.
    const Scope http =
        url_scope({"http://*:*", "https://*:*"},
                  {"http://169.254.169.254", "http://169.254.169.254:*",
                   "https://169.254.169.254:*", "http://metadata.google.internal",
                   "http://metadata.google.internal:*", "https://metadata.google.internal:*",
                   "http://100.100.100.200:*", "http://[fd00\\:ec2\\:\\:254]:*"});
    // These ids must agree with the scope_ids in the capability table: 1 is for open_url and 2 to
    // 6 are for the five http commands, which share one scope. An id with no scope stored here is
    // skipped when resolving, so that grant would add no URLs.
    p.command_scopes[1] = url_scope({"x-apple.systempreferences:*"}, {});
    for (std::uint64_t id = 2; id <= 6; ++id) p.command_scopes[id] = http;
    p.global_scopes["opener"] = url_scope({"mailto:*", "tel:*", "http://*", "https://*"}, {});
    p.app_commands_have_permissions = false;
    return p;
}

// nullopt means refused. A result with an empty scope list is still a grant, for commands such as
// "plugin:window|hide" that have no URL scope, so callers must test the optional and not the list.
std::optional<Resolved> resolve_command(const Permissions& p, std::string_view key,
                                        std::string_view window_label, bool local_origin) {
    const std::string k(key);
    // Denials come first, so one that applies to this window and origin outweighs every allow
    // grant for the key.
    if (const auto denied = p.denied.find(k); denied != p.denied.end()) {
        for (const auto& g : denied->second) {
            if (grant_applies(g, window_label, local_origin)) return std::nullopt;
        }
    }
    const auto allowed = p.allowed.find(k);
    if (allowed == p.allowed.end()) return std::nullopt;

    Resolved r;
    bool granted = false;
    for (const auto& g : allowed->second) {
        // A grant for another window or origin neither permits the call nor lends its scope to it.
        if (!grant_applies(g, window_label, local_origin)) continue;
        granted = true;
        if (g.scope_id) {
            if (const auto s = p.command_scopes.find(*g.scope_id); s != p.command_scopes.end()) {
                r.scopes.push_back(s->second);
            }
        }
    }
    if (!granted) return std::nullopt;

    // "plugin:opener|open_url" -> "opener"
    std::string_view plugin = key;
    if (plugin.starts_with("plugin:")) plugin.remove_prefix(7);
    // Without a "|" the search gives npos and the whole rest is taken as the name. Global scopes
    // are therefore stored under the short name, without "core:".
    plugin = plugin.substr(0, plugin.find('|'));
    if (const auto g = p.global_scopes.find(std::string(plugin)); g != p.global_scopes.end()) {
        // Added for each granted command of the plugin. For open_url the list then holds scope 1
        // followed by the opener's global scope, so mailto, tel and web addresses pass as well as
        // the pattern of scope 1.
        r.scopes.push_back(g->second);
    }
    return r;
}

// A URL passes if some scope allows it and none denies it. An empty list allows nothing.
bool url_in_scope(const std::vector<Scope>& scopes, std::string_view url) {
    auto matches = [url](const nlohmann::json& entry) {
        const auto it = entry.find("url");
        // An entry without a string under "url" matches nothing, whether it stands on the allow or
        // the deny side.
        return it != entry.end() && it->is_string() &&
               url_pattern_matches(it->get_ref<const std::string&>(), url);
    };
    bool allowed = false;
    for (const auto& s : scopes) {
        for (const auto& e : s.deny) {
            // Ends the search whatever was allowed before, so a deny in one scope also overrides
            // an allow in another.
            if (matches(e)) return false;
        }
        // Only records the match and goes on, because a later scope may still deny the URL;
        // returning true here would skip that check.
        for (const auto& e : s.allow) allowed = allowed || matches(e);
    }
    return allowed;
}

}  // namespace tolvane::config
