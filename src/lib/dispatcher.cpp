/*
 * Holds the page's commands as constant data and registers the handlers for a small group of them.
 * The span and the lookup by name both point into the same table, so their results stay valid for
 * as long as the program runs its normal course. Registration is separate: each handler goes to
 * the registry with its name, its mode and the sources of its parameters, and the table is not
 * read for this. A command present on both sides must therefore agree in name, mode and argument
 * keys. Handlers that use the shell services look them up when they run.
 */
#include "src/lib/dispatcher.hpp"

#include <array>

#include "src/desktop/app.hpp"
#include "src/lib/app_state.hpp"
#include "src/lib/policy.hpp"
#include "src/lib/shell_services.hpp"
#include "src/lib/tray.hpp"

namespace tolvane::lib {
namespace {

// Rows are sorted by subsystem number and then by name, though the lookup does not rely on it. The
// array size must follow the number of rows: one row too many does not compile, one too few leaves
// a blank entry with an empty name. The key lists are initializer lists and own nothing. Their
// arrays live as long as the table because each row is braced in place; a row built elsewhere and
// copied in would keep a dangling list.
const std::array<CommandSpec, 70> kTable{{
    {"clear_context", {}, desktop::Mode::Sync, 1},
    {"clear_selected_text", {}, desktop::Mode::Sync, 1},
    {"get_active_window", {}, desktop::Mode::Sync, 1},
    {"get_paste_target", {}, desktop::Mode::Sync, 1},
    {"get_selected_text", {}, desktop::Mode::Sync, 1},
    {"get_system_accent_color", {}, desktop::Mode::Sync, 1},
    {"set_tray_labels", {"labels"}, desktop::Mode::Sync, 1},
    {"system_memory_gb", {}, desktop::Mode::Sync, 1},
    {"export_database", {"title"}, desktop::Mode::Async, 2},
    {"import_database", {"title"}, desktop::Mode::Async, 2},
    {"get_all_settings", {}, desktop::Mode::Async, 3},
    {"get_policy", {}, desktop::Mode::Sync, 3},
    {"get_secret_storage", {}, desktop::Mode::Async, 3},
    {"get_setting", {"key"}, desktop::Mode::Async, 3},
    {"save_setting", {"key", "value"}, desktop::Mode::Async, 3},
    {"fail_action", {"jobId", "error"}, desktop::Mode::Sync, 5},
    {"finish_action", {"jobId", "text"}, desktop::Mode::Async, 5},
    {"get_action_hotkeys", {}, desktop::Mode::Sync, 5},
    {"get_hotkey", {}, desktop::Mode::Sync, 5},
    {"paste_into_target", {"text"}, desktop::Mode::Async, 5},
    {"set_action_hotkeys", {"bindings"}, desktop::Mode::Async, 5},
    {"set_hotkey", {"accelerator"}, desktop::Mode::Async, 5},
    {"take_pending_action", {}, desktop::Mode::Sync, 5},
    {"delete_app_category", {"id"}, desktop::Mode::Async, 6},
    {"get_app_categories", {}, desktop::Mode::Async, 6},
    {"get_category_defaults", {}, desktop::Mode::Async, 6},
    {"get_recent_apps", {}, desktop::Mode::Async, 6},
    {"save_app_category", {"appName", "category", "tone"}, desktop::Mode::Async, 6},
    {"save_app_rule", {"rule"}, desktop::Mode::Async, 6},
    {"save_category_defaults", {"category", "defaults"}, desktop::Mode::Async, 6},
    {"clear_history", {}, desktop::Mode::Async, 7},
    {"delete_contact", {"id"}, desktop::Mode::Async, 7},
    {"delete_snippet", {"id"}, desktop::Mode::Async, 7},
    {"delete_style_card", {"id", "language"}, desktop::Mode::Async, 7},
    {"delete_task_recipe", {"id"}, desktop::Mode::Async, 7},
    {"delete_writing_style", {"id"}, desktop::Mode::Async, 7},
    {"get_contacts", {}, desktop::Mode::Async, 7},
    {"get_history", {"limit", "offset"}, desktop::Mode::Async, 7},
    {"get_snippets", {}, desktop::Mode::Async, 7},
    {"get_task_recipes", {}, desktop::Mode::Async, 7},
    {"get_writing_styles", {}, desktop::Mode::Async, 7},
    {"save_contact",
     {"name", "familyName", "nickname", "position", "tone", "language", "salutation"},
     desktop::Mode::Async,
     7},
    {"save_generation", {"prompt", "text", "options"}, desktop::Mode::Async, 7},
    {"save_snippet", {"title", "content"}, desktop::Mode::Async, 7},
    {"save_style_card", {"id", "card", "language", "sampleWords"}, desktop::Mode::Async, 7},
    {"save_style_corrections", {"id", "corrections"}, desktop::Mode::Async, 7},
    {"save_task_recipe", {"name", "icon", "instruction"}, desktop::Mode::Async, 7},
    {"save_writing_style", {"name", "samples"}, desktop::Mode::Async, 7},
    {"set_style_samples", {"id", "samples"}, desktop::Mode::Async, 7},
    {"set_task_recipe_hidden", {"id", "hidden"}, desktop::Mode::Async, 7},
    {"update_contact",
     {"id", "name", "familyName", "nickname", "position", "tone", "language", "salutation"},
     desktop::Mode::Async,
     7},
    {"update_my_style", {"samples"}, desktop::Mode::Async, 7},
    {"update_snippet", {"id", "title", "content"}, desktop::Mode::Async, 7},
    {"update_task_recipe", {"id", "name", "icon", "instruction"}, desktop::Mode::Async, 7},
    {"update_writing_style", {"id", "name", "samples"}, desktop::Mode::Async, 7},
    {"learning_delete_preference", {"id"}, desktop::Mode::Async, 8},
    {"learning_events", {}, desktop::Mode::Async, 8},
    {"learning_mark_applied", {"ids"}, desktop::Mode::Async, 8},
    {"learning_record", {"kind", "data"}, desktop::Mode::Async, 8},
    {"learning_reset", {}, desktop::Mode::Async, 8},
    {"learning_save_preference", {"preference"}, desktop::Mode::Async, 8},
    {"learning_set_app_default",
     {"appName", "matchKind", "category", "field", "value"},
     desktop::Mode::Async,
     8},
    {"learning_set_ask", {"key", "status", "times", "nextAt"}, desktop::Mode::Async, 8},
    {"learning_state", {}, desktop::Mode::Async, 8},
    {"delete_kit", {}, desktop::Mode::Async, 9},
    {"export_team_pack", {"options", "title", "filterName"}, desktop::Mode::Async, 9},
    {"get_kit", {}, desktop::Mode::Async, 9},
    {"import_team_pack", {"pack", "conflict"}, desktop::Mode::Async, 9},
    {"open_team_pack", {"title", "filterName"}, desktop::Mode::Async, 9},
    {"save_kit", {"kit"}, desktop::Mode::Async, 9},
}};

using desktop::Mode;

}  // namespace

// The span refers to the static table and copies nothing, so a caller may keep it. The order is
// that of the rows.
std::span<const CommandSpec> command_table() {
    return kTable;
}

// Scans the table from the top and returns a pointer into it, which the caller must not free.
// "get_setting" finds the row whose only key is "key"; "Get_Setting" or an unknown name gives
// null, so check the result before use.
const CommandSpec* find_command_spec(std::string_view name) {
    for (const auto& spec : kTable) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

// Each call passes the name, the mode and the handler, then one source for each handler parameter
// in the same order. Adding a parameter to a handler means adding its source at the same position.
void register_shell_commands(desktop::CommandRegistry& r) {
    // Builds a fresh source for the shared AppState at each use, so the five overlay commands
    // below name that state in one place only.
    auto state = [] { return desktop::state<AppState>("state"); };
    r.add(
        "clear_context", Mode::Sync, [](AppState& s) { return clear_context(s); }, state());
    r.add(
        "clear_selected_text", Mode::Sync, [](AppState& s) { return clear_selected_text(s); },
        state());
    r.add(
        "get_active_window", Mode::Sync, [](AppState& s) { return get_active_window(s); }, state());
    r.add(
        "get_paste_target", Mode::Sync, [](AppState& s) { return get_paste_target(s); }, state());
    r.add(
        "get_selected_text", Mode::Sync, [](AppState& s) { return get_selected_text(s); }, state());
    // Fails with a text in two cases: the system query backend is absent, or the backend itself
    // reports an error. Otherwise the three colour channels become one string.
    r.add(
        "get_system_accent_color", Mode::Sync,
        [](desktop::App& app) -> std::expected<std::string, std::string> {
            auto* services = app.state<ShellServices>();
            // The null test on the services must come first, since the second test reads through
            // that pointer.
            if (!services || !services->system_info)
                return std::unexpected(std::string("Failed to create UISettings: not available"));
            auto rgb = services->system_info->accent_color();
            // The backend's own error text is passed on unchanged.
            if (!rgb) return std::unexpected(rgb.error());
            return accent_hex(rgb->r, rgb->g, rgb->b);
        },
        desktop::app());
    // The key "labels" is the one listed in the table for this command; renaming it here alone
    // would make the two disagree.
    r.add(
        "set_tray_labels", Mode::Sync,
        [](desktop::App& app, const TrayLabels& labels) { return set_tray_labels(app, labels); },
        desktop::app(), desktop::arg<TrayLabels>("labels"));
    // Unlike the accent colour, a missing backend or an unknown size is not an error here: the
    // result is an empty optional.
    r.add(
        "system_memory_gb", Mode::Sync,
        [](desktop::App& app) -> std::optional<double> {
            auto* services = app.state<ShellServices>();
            if (!services || !services->system_info) return std::nullopt;
            auto bytes = services->system_info->total_memory_bytes();
            // Both arms must share a type, so the conversion helper has to return an optional too,
            // and it may also come back empty.
            return bytes ? memory_gb_from_bytes(*bytes) : std::nullopt;
        },
        desktop::app());
    // The policy is written as ordered JSON while the handler returns the plain JSON type, so it
    // goes through text to change type. Plain JSON sorts its keys: "allowUpdateCheck" comes before
    // "localOnly" in the result, although policy_to_json adds them the other way round.
    r.add(
        "get_policy", Mode::Sync,
        [](PolicyState& policy) { return nlohmann::json::parse(policy_to_json(policy).dump()); },
        desktop::state<PolicyState>("policy"));
}

}  // namespace tolvane::lib
