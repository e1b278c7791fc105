/*
 * Turns a backup record into indented JSON text and supplies the UTF-8 helpers for checking,
 * trimming, counting and cutting text. write_backup walks the record in a fixed order and passes
 * each field to one Writer, which adds commas, indentation and escapes. A string that is not valid
 * UTF-8 does not stop the walk: the Writer keeps the first problem, and write_backup looks for it
 * at the end and returns it instead of the text. The helpers keep no state, and trimming uses the
 * same UTF-8 check as writing.
 */
#include "src/db/backup/records.hpp"

#include <algorithm>
#include <cstdio>

namespace tolvane::db::backup {

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0 when it is malformed (overlong forms,
// surrogates and values above U+10FFFF included).
std::size_t utf8_length_at(std::string_view s, std::size_t i) {
    // The caller must make sure that i is less than s.size(), because this byte is read before any
    // bounds check.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    // The smallest code point that needs this many bytes. A smaller result is an overlong form: C0
    // 80 decodes to 0, which is below 0x80, so it is refused.
    char32_t min = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, min = 0x80, c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, c = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, and the loop below can then
    // read s[i + k] without going out of bounds.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x02 to 0x82 to 0x20AC,
        // which passes the 0x800 minimum, so the length is 3.
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

// Does no checking of its own: len must be the nonzero result of utf8_length_at for the same
// position.
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) return b0;
    // The shift drops the length marker bits of the lead byte: len 2 gives the mask 0x1F, 3 gives
    // 0x0F and 4 gives 0x07.
    char32_t c = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

// Takes a decoded code point, not a byte, since everything from U+0085 up takes two or three bytes
// in UTF-8. The zero width space U+200B is just outside the range and does not count.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Builds the JSON text piece by piece. The caller keeps the structure right: each open needs its
// close, a value in an object follows key, and a value in an array follows element.
class Writer {
  public:
    Writer() { out_.reserve(128); }

    // Writes no comma or line break itself. For a nested container, the key or element call before
    // it has already done that.
    void open(char bracket) {
        out_ += bracket;
        first_.push_back(true);
    }
    void close(char bracket) {
        const bool empty = first_.back();
        // The level is popped before indenting so that the closing bracket lines up with the line
        // that opened it. An empty container skips the line break and comes out as [] or {}.
        first_.pop_back();
        if (!empty) {
            out_ += '\n';
            indent();
        }
        out_ += bracket;
    }
    // Starts the next element of the open array.
    void element() { next(); }
    void key(std::string_view name) {
        next();
        string(name);
        out_ += ": ";
    }

    // Used for member names as well as values. Valid multi-byte characters are copied unescaped;
    // quotes, backslashes and control characters below 0x20 are escaped.
    void string(std::string_view s) {
        out_ += '"';
        std::size_t i = 0;
        while (i < s.size()) {
            const std::size_t len = utf8_length_at(s, i);
            if (len == 0) {
                // Only the first problem is kept. The index counts bytes within this one string,
                // not within the output: the bytes 61 FF give index 1 and 0xFF.
                if (!error_) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "invalid UTF-8 byte at index %zu: 0x%02X", i,
                                  static_cast<unsigned>(static_cast<unsigned char>(s[i])));
                    error_ = buf;
                }
                // Leaves the string without its closing quote, so the output is no longer valid
                // JSON. That is why error() has to be checked before take() is used.
                return;
            }
            if (len > 1) {
                out_.append(s.substr(i, len));
                i += len;
                continue;
            }
            const char c = s[i++];
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                        out_ += buf;
                    } else {
                        out_ += c;
                    }
            }
        }
        out_ += '"';
    }
    void number(std::int64_t n) { out_ += std::to_string(n); }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void null() { out_ += "null"; }

    // The overload picks the JSON type from the C++ type. A string literal would choose the bool
    // overload, because pointer to bool is a standard conversion and string_view needs a
    // user-defined one; pass a string or string_view.
    void value(std::string_view s) { string(s); }
    void value(const std::string& s) { string(s); }
    void value(std::int64_t n) { number(n); }
    void value(bool b) { boolean(b); }
    // An empty optional becomes null rather than being left out, so its member name still appears
    // in the file.
    template <typename T>
    void value(const std::optional<T>& v) {
        if (v) {
            value(*v);
        } else {
            null();
        }
    }

    template <typename T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

    const std::optional<std::string>& error() const { return error_; }
    // Moves the text out, so it should be the last call on the Writer.
    std::string take() { return std::move(out_); }

  private:
    // Needs an open container, since it reads the top of first_. The comma goes before every
    // element but the first, which leaves no trailing comma.
    void next() {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        out_ += '\n';
        indent();
    }
    void indent() { out_.append(first_.size() * 2, ' '); }

    std::string out_;
    // One flag per open container, true until its first element is written. Its size is also the
    // nesting depth, and so sets the indentation at two spaces a level.
    std::vector<bool> first_;
    std::optional<std::string> error_;
};

// Writes an array of objects under the given name. write_item adds only the members, through the
// same Writer, as the braces are written here. An empty vector gives an empty array, not null.
template <typename T, typename F>
void list(Writer& w, std::string_view name, const std::vector<T>& items, F write_item) {
    w.key(name);
    w.open('[');
    for (const T& item : items) {
        w.element();
        w.open('{');
        write_item(item);
        w.close('}');
    }
    w.close(']');
}

// Opens no object of its own, so the members land in whichever object is open. For category
// defaults they sit beside "category" rather than nested under it.
void write_defaults(Writer& w, const Defaults& d) {
    w.member("tone", d.tone);
    w.member("format", d.format);
    w.member("length", d.length);
    w.member("writing_style", d.writing_style);
    w.member("language", d.language);
    w.member("humanize", d.humanize);
    w.member("signature", d.signature);
    w.member("emoji", d.emoji);
    w.member("on_select", d.on_select);
}

void write_kit(Writer& w, const Kit& kit) {
    w.open('{');
    w.member("name", kit.name);
    w.member("version", kit.version);
    w.member("source", kit.source);
    w.member("locked", kit.locked);
    w.member("voice", kit.voice);
    list(w, "languages", kit.languages, [&](const KitLanguage& l) {
        w.member("language", l.language);
        w.member("address", l.address);
        w.member("greeting", l.greeting);
        w.member("closing", l.closing);
    });
    list(w, "terms", kit.terms, [&](const KitTerm& t) {
        w.member("id", t.id);
        w.member("kind", t.kind);
        w.member("phrase", t.phrase);
        w.member("replacement", t.replacement);
    });
    list(w, "signatures", kit.signatures, [&](const KitSignature& s) {
        w.member("id", s.id);
        w.member("name", s.name);
        w.member("language", s.language);
        w.member("app_category", s.app_category);
        w.member("content", s.content);
        w.member("is_default", s.is_default);
    });
    list(w, "facts", kit.facts, [&](const KitFact& f) {
        w.member("id", f.id);
        w.member("title", f.title);
        w.member("content", f.content);
    });
    w.close('}');
}

}  // namespace

// Gives code outside the unnamed namespace the same check the Writer uses. The index must lie
// inside the text, and 0 means malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    return utf8_length_at(text, i);
}

// An exact, case-sensitive comparison against the whole key.
bool is_kept_setting_key(std::string_view key) {
    return std::ranges::find(kKeptSettingKeys, key) != std::end(kKeptSettingKeys);
}

// The order of the calls below is the order of members in the file. The names are part of the
// format, because the reader matches them exactly.
std::expected<std::string, std::string> write_backup(const DatabaseBackup& b) {
    Writer w;
    w.open('{');
    // The cast selects the integer overload of value. A plain int would be ambiguous between the
    // std::int64_t and bool overloads.
    w.member("version", static_cast<std::int64_t>(b.version));
    w.member("exported_at", b.exported_at);
    list(w, "settings", b.settings, [&](const SettingRow& r) {
        w.member("key", r.key);
        w.member("value", r.value);
    });
    list(w, "generations", b.generations, [&](const Generation& g) {
        w.member("id", g.id);
        w.member("prompt", g.prompt);
        w.member("text", g.text);
        w.member("timestamp", g.timestamp);
        w.member("options", g.options);
    });
    list(w, "snippets", b.snippets, [&](const Snippet& s) {
        w.member("id", s.id);
        w.member("title", s.title);
        w.member("content", s.content);
    });
    list(w, "contacts", b.contacts, [&](const Contact& c) {
        w.member("id", c.id);
        w.member("name", c.name);
        w.member("family_name", c.family_name);
        w.member("nickname", c.nickname);
        w.member("position", c.position);
        w.member("tone", c.tone);
        w.member("language", c.language);
        w.member("salutation", c.salutation);
    });
    list(w, "app_categories", b.app_categories, [&](const AppRule& r) {
        w.member("id", r.id);
        w.member("app_name", r.app_name);
        w.member("category", r.category);
        w.member("tone", r.tone);
        w.member("match_kind", r.match_kind);
        w.member("format", r.format);
        w.member("length", r.length);
        w.member("writing_style", r.writing_style);
        w.member("language", r.language);
        w.member("humanize", r.humanize);
        w.member("signature", r.signature);
        w.member("emoji", r.emoji);
        w.member("on_select", r.on_select);
    });
    list(w, "task_recipes", b.task_recipes, [&](const TaskRecipe& r) {
        w.member("id", r.id);
        w.member("name", r.name);
        w.member("icon", r.icon);
        w.member("instruction", r.instruction);
        w.member("builtin", r.builtin);
        w.member("hidden", r.hidden);
    });
    list(w, "writing_styles", b.writing_styles, [&](const WritingStyle& s) {
        w.member("id", s.id);
        w.member("name", s.name);
        w.member("samples", s.samples);
        w.member("is_protected", s.is_protected);
        w.member("card", s.card);
        w.member("card_stale", s.card_stale);
        w.member("corrections", s.corrections);
    });
    w.key("company_kit");
    // There are two levels to test, and an empty one at either level is written as null, so the
    // file does not show which of them was empty.
    if (b.company_kit && *b.company_kit) {
        write_kit(w, **b.company_kit);
    } else {
        w.null();
    }
    // Absent and empty stay distinct here: no list gives null, a list without items gives []. The
    // style cards below follow the same rule.
    if (b.category_defaults) {
        list(w, "category_defaults", *b.category_defaults, [&](const CategoryDefaults& c) {
            w.member("category", c.category);
            write_defaults(w, c.defaults);
        });
    } else {
        w.key("category_defaults");
        w.null();
    }
    w.key("learning");
    if (b.learning) {
        w.open('{');
        list(w, "events", b.learning->events, [&](const LearningEvent& e) {
            w.member("id", e.id);
            w.member("ts", e.ts);
            w.member("kind", e.kind);
            w.member("data", e.data);
        });
        list(w, "preferences", b.learning->preferences, [&](const LearnedPreference& p) {
            w.member("id", p.id);
            w.member("key", p.key);
            w.member("kind", p.kind);
            // The members of preferences and asks use camel case where the rest of the file uses
            // underscores; the spelling must stay as it is for the reader to find them.
            w.member("scopeKind", p.scope_kind);
            w.member("scopeValue", p.scope_value);
            w.member("scopeLabel", p.scope_label);
            w.member("value", p.value);
            w.member("createdAt", p.created_at);
            w.member("appliedCount", p.applied_count);
            w.member("lastApplied", p.last_applied);
        });
        list(w, "asks", b.learning->asks, [&](const LearningAsk& a) {
            w.member("key", a.key);
            w.member("status", a.status);
            w.member("times", a.times);
            w.member("nextAt", a.next_at);
            w.member("updatedAt", a.updated_at);
        });
        w.close('}');
    } else {
        w.null();
    }
    if (b.style_cards) {
        list(w, "style_cards", *b.style_cards, [&](const StyleCard& c) {
            w.member("style_id", c.style_id);
            w.member("language", c.language);
            w.member("card", c.card);
            w.member("stale", c.stale);
            w.member("sample_words", c.sample_words);
            w.member("updated_at", c.updated_at);
        });
    } else {
        w.key("style_cards");
        w.null();
    }
    w.close('}');
    // Checked once, after the whole record has been written, because the Writer carries on after a
    // bad string.
    if (w.error()) return std::unexpected(*w.error());
    return w.take();
}

// Returns a view into the caller's text, so it is valid only as long as that text. Bytes C2 A0 61
// 20 trim to the single byte 61, and text that is all white space gives an empty view.
std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = utf8_length_at(text, begin);
        // A malformed byte ends the trimming and stays in the result. The length test must come
        // first, as decode needs a valid sequence.
        if (len == 0 || !is_unicode_space(decode(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t len = utf8_length_at(text, start);
        // The sequence must end exactly at end. With a stray continuation byte, as in 61 80, the
        // step back lands on 61 with length 1 while two bytes are left, so trimming stops.
        if (len != end - start || !is_unicode_space(decode(text, start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Counts the bytes that are not continuation bytes, without validating: C3 A9 counts as one
// character, and a malformed lead byte also counts as one.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Counts the way char_count does and returns a view into text, or all of it when it has n
// characters or fewer.
std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    std::size_t seen = 0;
    while (i < text.size()) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The test waits for the start of the next character, so the continuation bytes of the
            // nth one are kept. For 61 C3 A9 62 and n = 2, it stops at index 3 and returns three
            // bytes.
            if (seen == n) break;
            ++seen;
        }
        ++i;
    }
    return text.substr(0, i);
}

}  // namespace tolvane::db::backup
