// The backup record and its element records, as they travel in a backup file, and the writer of
// the file's exact text. Plain data; no state, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/defaults.hpp"
#include "src/db/settings.hpp"

namespace tolvane::db::backup {

using OptText = std::optional<std::string>;

struct Generation {
    std::int64_t id = 0;
    std::string prompt;
    std::string text;
    std::int64_t timestamp = 0;
    OptText options;
    bool operator==(const Generation&) const = default;
};

struct Snippet {
    std::int64_t id = 0;
    std::string title;
    std::string content;
    bool operator==(const Snippet&) const = default;
};

struct Contact {
    std::int64_t id = 0;
    std::string name;
    OptText family_name, nickname, position, tone, language, salutation;
    bool operator==(const Contact&) const = default;
};

struct AppRule {
    std::int64_t id = 0;
    std::string app_name;
    std::string category;
    std::string tone;
    std::string match_kind = "app";
    OptText format, length, writing_style, language;
    std::optional<bool> humanize, signature;
    OptText emoji, on_select;
    bool operator==(const AppRule&) const = default;
};

struct TaskRecipe {
    std::int64_t id = 0;
    std::string name;
    std::string icon;
    std::string instruction;
    OptText builtin;
    bool hidden = false;
    bool operator==(const TaskRecipe&) const = default;
};

struct WritingStyle {
    std::int64_t id = 0;
    std::string name;
    std::string samples;
    std::optional<bool> is_protected;
    OptText card;
    std::optional<bool> card_stale;
    OptText corrections;
    bool operator==(const WritingStyle&) const = default;
};

struct StyleCard {
    std::int64_t style_id = 0;
    std::string language;
    std::string card;
    bool stale = false;
    std::int64_t sample_words = 0;
    std::int64_t updated_at = 0;
    bool operator==(const StyleCard&) const = default;
};

struct KitLanguage {
    std::string language;
    std::string address = "follow";
    OptText greeting, closing;
    bool operator==(const KitLanguage&) const = default;
};

struct KitTerm {
    std::optional<std::int64_t> id;
    std::string kind;
    std::string phrase;
    OptText replacement;
    bool operator==(const KitTerm&) const = default;
};

struct KitSignature {
    std::optional<std::int64_t> id;
    std::string name;
    OptText language, app_category;
    std::string content;
    bool is_default = false;
    bool operator==(const KitSignature&) const = default;
};

struct KitFact {
    std::optional<std::int64_t> id;
    std::string title;
    std::string content;
    bool operator==(const KitFact&) const = default;
};

struct Kit {
    std::string name;
    std::int64_t version = 1;
    std::string source = "own";
    bool locked = false;
    std::string voice;
    std::vector<KitLanguage> languages;
    std::vector<KitTerm> terms;
    std::vector<KitSignature> signatures;
    std::vector<KitFact> facts;
    bool operator==(const Kit&) const = default;
};

struct LearningEvent {
    std::int64_t id = 0;
    std::int64_t ts = 0;
    std::string kind;
    std::string data;
    bool operator==(const LearningEvent&) const = default;
};

struct LearnedPreference {
    std::int64_t id = 0;
    std::string key, kind, scope_kind;
    OptText scope_value, scope_label;
    std::string value;
    std::int64_t created_at = 0;
    std::int64_t applied_count = 0;
    std::optional<std::int64_t> last_applied;
    bool operator==(const LearnedPreference&) const = default;
};

struct LearningAsk {
    std::string key, status;
    std::int64_t times = 0;
    std::optional<std::int64_t> next_at;
    std::int64_t updated_at = 0;
    bool operator==(const LearningAsk&) const = default;
};

struct LearningBackup {
    std::vector<LearningEvent> events;
    std::vector<LearnedPreference> preferences;
    std::vector<LearningAsk> asks;
    bool operator==(const LearningBackup&) const = default;
};

struct DatabaseBackup {
    std::int32_t version = 1;
    std::int64_t exported_at = 0;
    std::vector<SettingRow> settings;
    std::vector<Generation> generations;
    std::vector<Snippet> snippets;
    std::vector<Contact> contacts;
    std::vector<AppRule> app_categories;
    std::vector<TaskRecipe> task_recipes;
    std::vector<WritingStyle> writing_styles;
    // Outer empty: not given (the stored kit stays); inner empty: given as none (removed).
    std::optional<std::optional<Kit>> company_kit;
    std::optional<std::vector<CategoryDefaults>> category_defaults;
    std::optional<LearningBackup> learning;
    std::optional<std::vector<StyleCard>> style_cards;
    bool operator==(const DatabaseBackup&) const = default;
};

// The settings rows that never leave the machine in a backup and that an import never touches:
// the provider API keys and the shortcuts.
inline constexpr std::string_view kKeptSettingKeys[] = {
    "openaiKey", "claudeKey", "geminiKey", "openrouterKey", "customKey", "hotkey", "actionHotkeys",
};
bool is_kept_setting_key(std::string_view key);

// The file's text: two-space pretty form, every member in record order, no final line break.
// Fails with the writer's text when a stored text is not valid UTF-8.
std::expected<std::string, std::string> write_backup(const DatabaseBackup& backup);

// ---- text helpers shared by the reader and the import ----

// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);
// The length of the valid UTF-8 sequence at `i`, 0 when the bytes there are malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);
// Characters (code points) in valid UTF-8.
std::size_t char_count(std::string_view text);
// The first `n` characters.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace tolvane::db::backup
