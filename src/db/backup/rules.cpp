/*
 * Checks and cleans default writing values and a company kit in memory, and moves a whole kit
 * between a Kit record and five tables. The two validators change their argument as they go, so
 * the caller has to go on with that same object, and changes made before a reported problem stay
 * in it. rule_defaults reshapes an app rule into the record that validate_defaults takes. read_kit
 * and replace_kit mirror each other: the positions written from list order are what the reader
 * sorts by, so lists come back in the order they were given.
 */
#include "src/db/backup/rules.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "src/db/errors.hpp"

namespace tolvane::db::backup {

namespace {

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

// Works in place and turns a blank text into an absent one, so the checks that follow never meet
// an empty string: "  email " becomes "email", and "   " becomes none.
void normalise(std::optional<std::string>& text) {
    if (!text) return;
    const std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) {
        text.reset();
    } else if (trimmed.size() != text->size()) {
        *text = std::string(trimmed);
    }
}

// Matches are exact, including case, so "Casual" is refused. "humanised" and "humanized" are not
// listed because validate_defaults replaces them before the lookup.
constexpr std::array<std::string_view, 5> kTones = {"funny", "slang", "casual", "neutral",
                                                    "professional"};
constexpr std::array<std::string_view, 4> kFormats = {"chat", "email", "bullets", "paragraph"};
constexpr std::array<std::string_view, 5> kLengths = {"none", "short", "medium", "long", "xlong"};
constexpr std::array<std::string_view, 3> kEmoji = {"none", "few", "many"};

std::string longer_than(std::string_view path, std::size_t limit) {
    return std::string(path) + " is longer than " + std::to_string(limit) + " characters";
}

}  // namespace

// The tone is a plain string in a rule but optional in Defaults, hence the test before copying it.
// It is copied untrimmed, and the trimming is left to validate_defaults.
Defaults rule_defaults(const AppRule& rule) {
    Defaults d;
    if (!trim_unicode(rule.tone).empty()) d.tone = rule.tone;
    d.format = rule.format;
    d.length = rule.length;
    d.writing_style = rule.writing_style;
    d.language = rule.language;
    d.humanize = rule.humanize;
    d.signature = rule.signature;
    d.emoji = rule.emoji;
    d.on_select = rule.on_select;
    return d;
}

std::optional<std::string> validate_defaults(Defaults& d) {
    // Has to run before the checks, since they compare whole strings and " email" would not match
    // "email".
    for (auto* text :
         {&d.tone, &d.format, &d.length, &d.writing_style, &d.language, &d.emoji, &d.on_select}) {
        normalise(*text);
    }
    if (d.tone) {
        if (*d.tone == "humanised" || *d.tone == "humanized") {
            d.tone = "neutral";
            // Fills in a missing value only: tone "humanised" with humanize already false ends as
            // "neutral" with humanize still false.
            if (!d.humanize) d.humanize = true;
        } else if (!one_of(*d.tone, kTones)) {
            return "tone";
        }
    }
    if (d.format && !one_of(*d.format, kFormats)) return "format";
    if (d.length && !one_of(*d.length, kLengths)) return "length";
    if (d.emoji && !one_of(*d.emoji, kEmoji)) return "emoji";
    // The limits count characters, not bytes, so a language of 40 two-byte letters (80 bytes)
    // passes and one of 41 characters fails.
    if (d.language && char_count(*d.language) > 40) return "language";
    if (d.writing_style && char_count(*d.writing_style) > 100) return "writing_style";
    if (d.on_select && char_count(*d.on_select) > 200) return "on_select";
    return std::nullopt;
}

// Has three outcomes: an error text, an empty optional when kit_meta has no row 1, or a full kit.
// The list tables are read only once that row is found, so rows in them alone do not make a kit.
std::expected<std::optional<Kit>, std::string> read_kit(Connection& c) {
    constexpr std::string_view kPhrase = "read company kit";
    auto failed = [&](const SqlError& e) { return std::unexpected(db_error(kPhrase, e)); };

    auto meta = c.prepare("SELECT name, version, source, locked, voice FROM kit_meta WHERE id = 1");
    if (!meta) return failed(meta.error());
    auto row = meta->step();
    if (!row) return failed(row.error());
    if (!*row) return std::optional<Kit>();
    Kit kit;
    kit.name = meta->column_text(0);
    kit.version = meta->column_int64(1);
    kit.source = meta->column_text(2);
    kit.locked = meta->column_int64(3) != 0;
    kit.voice = meta->column_text(4);

    // Runs `sql` and hands every row to `take`.
    auto rows = [&](std::string_view sql, auto take) -> std::expected<void, SqlError> {
        // Errors stay SqlError here, and each call site adds the phrase through `failed`. `take`
        // must copy what it needs, because the next step moves the statement on to another row.
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(st.error());
        while (true) {
            auto more = st->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            take(*st);
        }
    };
    // Keeps a NULL id apart from a stored 0.
    auto opt_int = [](const Statement& st, int col) -> std::optional<std::int64_t> {
        if (st.column_is_null(col)) return std::nullopt;
        return st.column_int64(col);
    };

    if (auto ok = rows("SELECT language, address, greeting, closing FROM kit_languages ORDER BY "
                       "position, language",
                       [&](const Statement& st) {
                           // The braces fill the record by position, so the values must follow the
                           // declaration order in KitLanguage; swapping greeting and closing would
                           // still compile. The same holds for the three lists below.
                           kit.languages.push_back({st.column_text(0), st.column_text(1),
                                                    st.column_optional_text(2),
                                                    st.column_optional_text(3)});
                       });
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = rows("SELECT id, kind, phrase, replacement FROM kit_terms ORDER BY position, id",
                       [&](const Statement& st) {
                           kit.terms.push_back({opt_int(st, 0), st.column_text(1),
                                                st.column_text(2), st.column_optional_text(3)});
                       });
        !ok) {
        return failed(ok.error());
    }
    if (auto ok = rows("SELECT id, name, language, app_category, content, is_default FROM "
                       "kit_signatures ORDER BY position, id",
                       [&](const Statement& st) {
                           kit.signatures.push_back({opt_int(st, 0), st.column_text(1),
                                                     st.column_optional_text(2),
                                                     st.column_optional_text(3), st.column_text(4),
                                                     st.column_int64(5) != 0});
                       });
        !ok) {
        return failed(ok.error());
    }
    if (auto ok =
            rows("SELECT id, title, content FROM kit_facts ORDER BY position, id",
                 [&](const Statement& st) {
                     kit.facts.push_back({opt_int(st, 0), st.column_text(1), st.column_text(2)});
                 });
        !ok) {
        return failed(ok.error());
    }
    return std::optional<Kit>(std::move(kit));
}

// Repairs what has a fallback and rejects the rest: an unknown source becomes "own" and a version
// below 1 becomes 1, while a long text or an unlisted choice ends the check. The order is name,
// voice, languages, terms, signatures, which decides the problem reported when there are several.
std::expected<void, std::string> validate_kit(Kit& kit, std::string_view code) {
    auto problem = [&](std::string text) {
        return std::unexpected(std::string(code) + ": " + text);
    };
    kit.name = std::string(trim_unicode(kit.name));
    kit.voice = std::string(trim_unicode(kit.voice));
    if (kit.source != "own" && kit.source != "imported") kit.source = "own";
    if (kit.version < 1) kit.version = 1;
    // Measured after trimming, so outer white space does not count. A name of 100 characters
    // passes; 101 give "{code}: kit.name is longer than 100 characters".
    if (char_count(kit.name) > 100) return problem(longer_than("kit.name", 100));
    if (char_count(kit.voice) > 2000) return problem(longer_than("kit.voice", 2000));

    constexpr std::array<std::string_view, 3> kAddresses = {"formal", "informal", "follow"};
    std::set<std::string> languages;
    for (std::size_t i = 0; i < kit.languages.size(); ++i) {
        KitLanguage& l = kit.languages[i];
        const std::string path = "kit.languages[" + std::to_string(i) + "]";
        l.language = std::string(trim_unicode(l.language));
        if (l.language.empty()) return problem(path + ".language is empty");
        // insert reports false for a text already in the set. As the text is trimmed first, "de"
        // followed by " de " is refused with the path kit.languages[1], while "DE" counts as a
        // different language.
        if (!languages.insert(l.language).second) {
            return problem(path + ".language is listed twice");
        }
        if (!one_of(l.address, kAddresses)) return problem(path + ".address is not valid");
    }
    constexpr std::array<std::string_view, 2> kKinds = {"avoid", "prefer"};
    for (std::size_t i = 0; i < kit.terms.size(); ++i) {
        // Compared as given, without trimming, so " avoid" is refused.
        if (!one_of(kit.terms[i].kind, kKinds)) {
            return problem("kit.terms[" + std::to_string(i) + "].kind is not valid");
        }
    }
    constexpr std::array<std::string_view, 2> kCategories = {"email", "support"};
    for (std::size_t i = 0; i < kit.signatures.size(); ++i) {
        const auto& category = kit.signatures[i].app_category;
        // An absent category passes, but a present empty one is refused.
        if (category && !one_of(*category, kCategories)) {
            return problem("kit.signatures[" + std::to_string(i) + "].app_category is not valid");
        }
    }
    return {};
}

// Stores the kit without checking it, so validate_kit belongs before this call. The old rows go
// first and the new ones follow, which is why the caller's transaction has to span the whole call.
std::expected<void, std::string> replace_kit(Connection& c, const std::optional<Kit>& kit,
                                             std::int64_t now_ms) {
    constexpr std::string_view kPhrase = "save company kit";
    auto failed = [&](const SqlError& e) { return std::unexpected(db_error(kPhrase, e)); };
    for (std::string_view table :
         {"kit_meta", "kit_languages", "kit_terms", "kit_signatures", "kit_facts"}) {
        // SQL parameters cannot stand for table names, so the name is joined into the text; it
        // comes only from the fixed list above.
        if (auto ok = c.execute("DELETE FROM " + std::string(table)); !ok) {
            return failed(ok.error());
        }
    }
    // Comes after the deletes, so an empty `kit` means removal and not "leave as is".
    if (!kit) return {};

    auto run = [&](Statement& st) -> std::expected<void, SqlError> { return st.run(); };
    auto meta = c.prepare(
        "INSERT INTO kit_meta (id, name, version, source, locked, voice, updated_at) "
        "VALUES (1, $1, $2, $3, $4, $5, $6)");
    if (!meta) return failed(meta.error());
    // The row id is fixed at 1 because read_kit looks for that row alone. now_ms goes into
    // updated_at, which Kit has no field for.
    meta->bind(1, kit->name)
        .bind(2, kit->version)
        .bind(3, kit->source)
        .bind(4, std::optional<bool>(kit->locked))
        .bind(5, kit->voice)
        .bind(6, now_ms);
    if (auto ok = run(*meta); !ok) return failed(ok.error());

    auto opt_id = [](Statement& st, int index, const std::optional<std::int64_t>& id) {
        if (id) {
            st.bind(index, *id);
        } else {
            // NULL is bound explicitly because an SQLite reset by itself keeps old bindings;
            // without this the id of the row before could be used again.
            st.bind(index, nullptr);
        }
    };

    auto lang = c.prepare(
        "INSERT INTO kit_languages (language, address, greeting, closing, position) "
        "VALUES ($1, $2, $3, $4, $5)");
    if (!lang) return failed(lang.error());
    for (std::size_t i = 0; i < kit->languages.size(); ++i) {
        const KitLanguage& l = kit->languages[i];
        // One prepared statement serves every row. SQLite refuses new bindings on a statement that
        // has been stepped and not reset, so the reset comes first.
        lang->reset();
        lang->bind(1, l.language)
            .bind(2, l.address)
            .bind(3, l.greeting)
            .bind(4, l.closing)
            .bind(5, static_cast<std::int64_t>(i));
        if (auto ok = run(*lang); !ok) return failed(ok.error());
    }
    auto term = c.prepare(
        "INSERT INTO kit_terms (id, kind, phrase, replacement, position) "
        "VALUES ($1, $2, $3, $4, $5)");
    if (!term) return failed(term.error());
    // The index becomes the position, counted from 0: three terms get 0, 1 and 2, whatever their
    // ids are.
    for (std::size_t i = 0; i < kit->terms.size(); ++i) {
        const KitTerm& t = kit->terms[i];
        term->reset();
        opt_id(*term, 1, t.id);
        term->bind(2, t.kind)
            .bind(3, t.phrase)
            .bind(4, t.replacement)
            .bind(5, static_cast<std::int64_t>(i));
        if (auto ok = run(*term); !ok) return failed(ok.error());
    }
    auto sig = c.prepare(
        "INSERT INTO kit_signatures (id, name, language, app_category, content, is_default, "
        "position) VALUES ($1, $2, $3, $4, $5, $6, $7)");
    if (!sig) return failed(sig.error());
    for (std::size_t i = 0; i < kit->signatures.size(); ++i) {
        const KitSignature& s = kit->signatures[i];
        sig->reset();
        opt_id(*sig, 1, s.id);
        sig->bind(2, s.name)
            .bind(3, s.language)
            .bind(4, s.app_category)
            .bind(5, s.content)
            .bind(6, std::optional<bool>(s.is_default))
            .bind(7, static_cast<std::int64_t>(i));
        if (auto ok = run(*sig); !ok) return failed(ok.error());
    }
    auto fact =
        c.prepare("INSERT INTO kit_facts (id, title, content, position) VALUES ($1, $2, $3, $4)");
    if (!fact) return failed(fact.error());
    for (std::size_t i = 0; i < kit->facts.size(); ++i) {
        const KitFact& f = kit->facts[i];
        fact->reset();
        opt_id(*fact, 1, f.id);
        fact->bind(2, f.title).bind(3, f.content).bind(4, static_cast<std::int64_t>(i));
        // Even a failure on the last fact returns with the deletes and earlier inserts already
        // run; undoing them is up to the caller's rollback.
        if (auto ok = run(*fact); !ok) return failed(ok.error());
    }
    return {};
}

}  // namespace tolvane::db::backup
