/*
 * Writes the program's own rows into the database over a Connection the caller lends. Constant
 * tables hold the data, and small accessors expose them as spans. The two seed routines share one
 * template that writes when the table counts zero rows. The two ensure routines can be repeated:
 * both insert with OR IGNORE, and the template routine first updates the rows that carry a
 * template's key. No routine here begins or commits a transaction, so after a failure the rows
 * already written stay until the caller rolls back. Errors are returned as text, a fixed phrase
 * followed by SQLite's message.
 */
#include "src/db/seeds.hpp"

#include <iterator>

#include "src/db/text.hpp"

namespace tolvane::db {

namespace {

// The initialisers are positional: app name, category, tone. All three are string views, so two
// swapped values would still compile and end up in the wrong columns.
constexpr SeedAppRule kSeedAppRules[] = {
    {"Outlook", "email", "professional"},
    {"Mail", "email", "professional"},
    {"Thunderbird", "email", "professional"},
    {"Slack", "chat", "casual"},
    {"Teams", "chat", "casual"},
    {"Discord", "chat", "casual"},
    {"Messages", "chat", "casual"},
    {"WhatsApp", "chat", "casual"},
    {"Chrome", "browser", "neutral"},
    {"Firefox", "browser", "neutral"},
    {"Safari", "browser", "neutral"},
    {"Edge", "browser", "neutral"},
    {"Arc", "browser", "neutral"},
    {"Code", "code", "neutral"},
    {"Terminal", "code", "neutral"},
    {"PowerShell", "code", "neutral"},
    {"iTerm2", "code", "neutral"},
};

// Editing a text here reaches only tables that are seeded afterwards, because seed_empty_table
// leaves a table with rows alone. The icon escapes become bytes of the compiler's execution
// character set, and bind() declares all text as UTF-8, so the build has to keep that set at
// UTF-8.
constexpr SeedRecipe kSeedRecipes[] = {
    {"Generate", "\u2728", ""},
    {"Rewrite", "\U0001F504",
     "Reword the provided text to be clearer and more impactful while keeping the original "
     "meaning."},
    {"Grammar", "\u2713",
     "Fix grammar, spelling, and punctuation errors. Do not change the meaning or tone. Output "
     "ONLY the corrected text."},
    {"Summarize", "\U0001F4CB", "Provide a concise summary of the text, capturing the key points."},
    {"Reply", "\U0001F4AC",
     "Draft a response to the provided message. Be appropriate to the context."},
};

// The order is key, name, icon, instruction. The key is the identity of a stored row: change it
// and the UPDATE in ensure_builtin_templates finds nothing, so a further row is tried next to the
// old one. A new icon or instruction reaches stored rows at the next run, while a new name applies
// just to templates not yet inserted. The raw strings end at the sequence of parenthesis, t and
// quote, so the texts may hold plain quotes and parentheses.
constexpr BuiltinTemplate
    kBuiltinTemplates
        [] =
            {
                {"video-script", "Short video script", "lucide:clapperboard",
                 R"t(Write a script for a short video. Use three labelled parts: Hook (one punchy line for the first 3 seconds), Body (2 to 4 short spoken lines with the main point), Call to action (one line that tells the viewer what to do next). If a length in seconds is given, fit it at about 2.5 spoken words per second; otherwise aim for 30 seconds. Write how people speak: short sentences, no stage directions unless asked.)t"},
                {"complaint-reply", "Reply to a complaint", "lucide:heart-handshake",
                 R"t(Write a reply to the customer's complaint in three steps: 1) acknowledge the problem and show empathy in one or two sentences, without excuses; 2) explain the solution or what is being done about it; 3) state the next step and when it happens. Stay calm and polite and never blame the customer. Do not promise anything that is not in the message or the notes.)t"},
                {"meeting-follow-up", "Meeting follow-up", "lucide:calendar-check",
                 R"t(Write a follow-up message after a meeting. Thank the participants in one sentence, summarize the decisions, list the action items with owner and due date when they are given, and name the next step or meeting. Use only facts from the notes; do not invent decisions, names or dates.)t"},
                {"polite-reminder", "Polite reminder", "lucide:bell-ring",
                 R"t(Write a polite reminder about something that is still open. Refer to the earlier request, say clearly what is needed and by when, and offer help if useful. Friendly, not pushy, no guilt. Keep it short.)t"},
                {"decline-politely", "Decline politely", "lucide:ban",
                 R"t(Politely decline the request or invitation. Thank them, say no clearly in one sentence with a short reason if one is given, and offer an alternative if there is one. Warm but firm. Apologize at most once.)t"},
                {"thank-you", "Thank you", "lucide:hand-heart",
                 R"t(Write a thank-you message. Say specifically what you are thankful for and what difference it made. Sincere and concise, no exaggeration.)t"},
                {"apology", "Apology", "lucide:message-square-heart",
                 R"t(Write a sincere apology. Name the mistake plainly, take responsibility without excuses, say how it will be fixed or prevented, and close by restoring trust. Apologize once, clearly; do not grovel.)t"},
                {"linkedin-post", "LinkedIn post",
                 "lucide:megaphone", R"t(Write a LinkedIn post. Start with a strong first line that makes people read on. Then 3 to 5 short paragraphs, one idea each, with a personal angle and one concrete takeaway. End with a question or a call to action. At most 3 relevant hashtags at the very end. Avoid stock phrases such as "I'm thrilled to announce".)t"},
                {"out-of-office", "Out-of-office", "lucide:plane",
                 R"t(Write an out-of-office auto-reply. Say that you are away and until when, who to contact for urgent matters (with their contact details if given), and when you will reply. Short and friendly. Use only the dates and names given; write [date] or [name] as placeholders when they are missing.)t"},
                {"status-update", "Status update", "lucide:list-checks",
                 R"t(Write a short status update. Start with one sentence on the overall status. Then bullet points under the headings Done, In progress and Next, and Blockers only if there are any. One concrete line per bullet. Use only facts from the notes.)t"},
                {"ask-for-feedback", "Ask for feedback", "lucide:message-circle-question-mark",
                 R"t(Ask for feedback on the work described. Say what you would like feedback on, ask 1 to 3 specific questions, and say by when you need it. Make it easy to answer and thank them in advance. Keep it short.)t"},
                {"introduce-two-people", "Introduce two people", "lucide:handshake",
                 R"t(Write an introduction that connects two people. Address both of them, say in one sentence each who they are, explain why they should talk (the shared interest or the benefit), and suggest a next step. Then step back politely. Use only facts that are given.)t"},
};

// Counts the rows first, then prepares one INSERT and runs it again for each element of rows. The
// table name is spliced into the SQL, since SQLite cannot bind an identifier, so pass a fixed name
// as both callers do. The bind callable has to set every parameter each time, because reset()
// keeps the old bindings and a forgotten one would repeat the previous row's value.
template <typename Row, typename Bind>
std::expected<void, std::string> seed_empty_table(Connection& connection, std::string_view table,
                                                  std::string_view count_failure,
                                                  std::string_view insert_failure,
                                                  std::string_view insert_sql,
                                                  std::span<const Row> rows, Bind bind) {
    auto count = connection.query_int64(detail::concat("SELECT COUNT(*) FROM ", table));
    if (!count) return std::unexpected(detail::concat(count_failure, display(count.error())));
    // One existing row is enough to skip the whole set, so a seed the user has deleted or edited
    // is not put back beside the remaining rows.
    if (*count != 0) return {};
    auto insert = connection.prepare(insert_sql);
    if (!insert) return std::unexpected(detail::concat(insert_failure, display(insert.error())));
    for (const Row& row : rows) {
        // SQLite refuses to bind on a statement that has been stepped and not reset, so the reset
        // has to come before bind. In the first round it has no effect.
        insert->reset();
        bind(*insert, row);
        // With OR IGNORE a uniqueness conflict counts as success and adds no row, so what arrives
        // here is another kind of failure, such as a locked database. The first one ends the loop.
        if (auto done = insert->run(); !done) {
            return std::unexpected(detail::concat(insert_failure, display(done.error())));
        }
    }
    return {};
}

}  // namespace

// The array has static storage, so the span stays valid for the whole run. Its length follows the
// initialiser, and a row added above needs no change here.
std::span<const SeedAppRule> seed_app_rules() {
    return kSeedAppRules;
}
std::span<const SeedRecipe> seed_recipes() {
    return kSeedRecipes;
}
std::span<const BuiltinTemplate> builtin_templates() {
    return kBuiltinTemplates;
}

// The numbers given to bind() belong to the names $1 to $3 in the SQL text, so the column list,
// the placeholders and the lambda have to be changed together.
std::expected<void, std::string> seed_app_categories(Connection& connection) {
    return seed_empty_table<SeedAppRule>(
        connection, "app_categories",
        "Failed to count app categories: ", "Failed to seed app categories: ",
        "INSERT OR IGNORE INTO app_categories (app_name, category, tone) VALUES ($1, $2, $3)",
        seed_app_rules(), [](Statement& insert, const SeedAppRule& rule) {
            insert.bind(1, rule.app_name).bind(2, rule.category).bind(3, rule.tone);
        });
}

// The two phrases tell the failing stage apart: a lock met while inserting gives "Failed to seed
// task recipes: database is locked", one met while counting starts with "Failed to count task
// recipes: ".
std::expected<void, std::string> seed_task_recipes(Connection& connection) {
    return seed_empty_table<SeedRecipe>(
        connection, "task_recipes",
        "Failed to count task recipes: ", "Failed to seed task recipes: ",
        "INSERT OR IGNORE INTO task_recipes (name, icon, instruction) VALUES ($1, $2, $3)",
        seed_recipes(), [](Statement& insert, const SeedRecipe& recipe) {
            insert.bind(1, recipe.name).bind(2, recipe.icon).bind(3, recipe.instruction);
        });
}

// OR IGNORE needs a uniqueness constraint on name to notice the existing row, which then keeps its
// samples. The name in the SQL repeats kDefaultWritingStyle, so the two have to stay equal.
std::expected<void, std::string> ensure_default_writing_style(Connection& connection) {
    auto done = connection.execute(
        "INSERT OR IGNORE INTO writing_styles (name, samples, is_protected) "
        "VALUES ('My Style', '', 1)");
    if (!done) {
        return std::unexpected(
            detail::concat("Failed to ensure default writing style: ", display(done.error())));
    }
    return {};
}

// For each template, tries to update the row with its key and inserts one when there is none. Say
// the user has a recipe named "Apology" and the key apology is not stored: the UPDATE changes 0
// rows, the INSERT of "Apology" is ignored, and "Apology (template)" goes in. On the next run the
// UPDATE finds that row by its key and no INSERT is tried.
std::expected<void, std::string> ensure_builtin_templates(Connection& connection) {
    // Gives the failures of both statements one prefix. The returned unexpected converts to the
    // function's result type.
    auto failed = [](const SqlError& error) {
        return std::unexpected(
            detail::concat("Failed to ensure built-in templates: ", display(error)));
    };
    // Sets neither name nor hidden, so a stored template keeps the name it was given and stays
    // hidden if it was.
    auto update = connection.prepare(
        "UPDATE task_recipes SET icon = $1, instruction = $2 WHERE builtin = $3");
    if (!update) return failed(update.error());
    auto insert = connection.prepare(
        "INSERT OR IGNORE INTO task_recipes (name, icon, instruction, builtin, hidden) "
        "VALUES ($1, $2, $3, $4, 0)");
    if (!insert) return failed(insert.error());

    for (const BuiltinTemplate& tpl : builtin_templates()) {
        update->reset();
        update->bind(1, tpl.icon).bind(2, tpl.instruction).bind(3, tpl.key);
        if (auto done = update->run(); !done) return failed(done.error());
        // SQLite counts the rows an UPDATE matches even when the new values equal the old ones, so
        // a count above 0 means the key is stored. Read it before another write on this connection
        // replaces the count.
        if (connection.changes() > 0) continue;

        // A recipe of the user may hold the name; then the template takes the suffixed one, and
        // when that is taken too it stays absent until a later open finds a name free.
        const std::string names[] = {std::string(tpl.name),
                                     detail::concat(tpl.name, kTemplateNameSuffix)};
        // The order is the preference: the plain name first, the suffixed one as fallback.
        for (const std::string& name : names) {
            insert->reset();
            insert->bind(1, name).bind(2, tpl.icon).bind(3, tpl.instruction).bind(4, tpl.key);
            if (auto done = insert->run(); !done) return failed(done.error());
            // An ignored INSERT reports 0 changes and lets the loop go on to the second name.
            // Without the break, a template that got its plain name would be tried under the
            // suffixed one as well.
            if (connection.changes() > 0) break;
        }
    }
    return {};
}

}  // namespace tolvane::db
