/*
 * Turns the JSON text of a backup into a DatabaseBackup in one pass, without building a document
 * tree first. The entry point makes one parser and hands it to the reader of the outermost record,
 * which calls the readers of the nested ones. Each of them passes the parser a closure that picks
 * a value reader by key, and required members are ticked off and checked once the object has
 * closed. All share the parser's position, so a value reader must consume exactly its own value. A
 * failed check throws a problem with a byte offset, which the entry point turns into text with
 * line and column.
 */
#include "src/db/backup/reader.hpp"

#include "src/db/backup/records.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <unordered_set>

namespace tolvane::db::backup {

namespace {

// Deeper nesting than this is refused, so no input can exhaust the stack.
constexpr int kMaxDepth = 128;

// Thrown by Parser::fail and caught in read_backup. It is no std::exception, so a handler for that
// type would miss it. The position is a byte offset; line and column are worked out only when a
// problem is reported.
struct Problem {
    std::string message;
    std::size_t pos;
};

// A recursive descent over a view, so the bytes must outlive the parser. Value readers skip
// leading blanks and stop right behind their value; the enclosing list or object skips the blanks
// after it. A failure leaves position and depth where they were, so a parser that has thrown is
// not fit for further reading.
class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    // Marked as never returning, which lets value readers end in a failure without a return
    // statement. Public because Required reports missing members through it.
    [[noreturn]] void fail(std::string message, std::size_t pos) const {
        throw Problem{std::move(message), pos};
    }

    void ws() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            // Exactly the four blanks JSON allows; a form feed or a non-breaking space is left in
            // place and refused by whoever reads next.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }
    std::size_t pos() const { return pos_; }
    bool at_end() const { return pos_ >= s_.size(); }

    // The first non-blank character of the next value; EOF is a problem.
    char peek_value() {
        ws();
        if (at_end()) fail("EOF while parsing a value", pos_);
        return s_[pos_];
    }

    // ---- typed values ----

    std::string text() {
        const char c = peek_value();
        if (c != '"') type_error("a string");
        return string_token();
    }
    std::optional<std::string> opt_text() {
        // Null becomes none, while an empty string stays a present, empty text.
        if (take_null()) return std::nullopt;
        return text();
    }
    bool boolean() {
        const char c = peek_value();
        // The position moves only when the whole word matches. A cut-off word such as tru falls
        // through to type_error, which reports that a value was expected.
        if (c == 't' && literal("true")) return true;
        if (c == 'f' && literal("false")) return false;
        type_error("a boolean");
    }
    std::optional<bool> opt_boolean() {
        if (take_null()) return std::nullopt;
        return boolean();
    }
    std::int64_t i64() {
        return integer(std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max(), "a 64-bit integer");
    }
    std::optional<std::int64_t> opt_i64() {
        if (take_null()) return std::nullopt;
        return i64();
    }
    std::int32_t i32() {
        // The cast cannot lose anything, since integer has already refused values outside the
        // 32-bit range.
        return static_cast<std::int32_t>(integer(std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max(),
                                                 "a 32-bit integer"));
    }

    bool take_null() {
        const char c = peek_value();
        // When this answers false, the blanks are skipped but the value is untouched, so the
        // caller can go on to read it from the same position.
        return c == 'n' && literal("null");
    }

    // A JSON array; `item` reads one element.
    template <typename F>
    void array(F item) {
        if (peek_value() != '[') type_error("a list");
        // Entered before the bracket is passed, so a depth problem points at the bracket. Every
        // normal way out calls leave, so lists side by side do not add up, only nested ones do.
        enter();
        ++pos_;
        ws();
        // An empty list has to be caught here, because item would take the closing bracket for a
        // missing value.
        if (!at_end() && s_[pos_] == ']') {
            ++pos_;
            leave();
            return;
        }
        while (true) {
            // Runs right after a comma too, so a trailing comma is refused: in [1,] the next item
            // meets the bracket and no value. The item must consume one whole value, or the check
            // for a comma or bracket below fails.
            item();
            ws();
            if (at_end()) fail("EOF while parsing a list", pos_);
            const char c = s_[pos_];
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c == ']') {
                ++pos_;
                break;
            }
            fail("expected `,` or `]`", pos_);
        }
        leave();
    }

    // A JSON object read as the record `name`. `member(key)` reads the value of a member the
    // record defines and answers true, or answers false to have it skipped. A repeated member is
    // refused. Answers the position of the closing brace.
    template <typename F>
    std::size_t object(std::string_view name, F member) {
        if (peek_value() != '{') type_error(name);
        enter();
        ++pos_;
        // Holds decoded keys, so a key written with an escape counts as the same as its plain
        // spelling.
        std::unordered_set<std::string> seen;
        ws();
        if (!at_end() && s_[pos_] == '}') {
            const std::size_t end = pos_++;
            leave();
            return end;
        }
        while (true) {
            ws();
            if (at_end()) fail("EOF while parsing an object", pos_);
            const std::size_t key_pos = pos_;
            // Also refuses a trailing comma, since after it the closing brace stands where a key
            // is due.
            if (s_[pos_] != '"') fail("key must be a string", pos_);
            std::string key = string_token();
            // Done before the member is looked up, so a repeated member is refused even when the
            // record does not define it. The position is that of the second key.
            if (!seen.insert(key).second) fail("duplicate field `" + key + "`", key_pos);
            ws();
            if (at_end()) fail("EOF while parsing an object", pos_);
            if (s_[pos_] != ':') fail("expected `:`", pos_);
            ++pos_;
            // A member function that answers false must not have read anything, because skip then
            // starts at the value; one that answers true must have read all of it.
            if (!member(std::string_view(key))) skip();
            ws();
            if (at_end()) fail("EOF while parsing an object", pos_);
            const char c = s_[pos_];
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c == '}') break;
            fail("expected `,` or `}`", pos_);
        }
        const std::size_t end = pos_++;
        leave();
        return end;
    }

    // Any JSON value, checked and dropped.
    void skip() {
        // Values of unknown members are still checked as JSON, so a broken one fails the whole
        // file. Nested lists and objects count towards the depth limit here as well.
        const char c = peek_value();
        switch (c) {
            case '"':
                string_token();
                return;
            case '{': {
                enter();
                ++pos_;
                ws();
                if (!at_end() && s_[pos_] == '}') {
                    ++pos_;
                    leave();
                    return;
                }
                while (true) {
                    ws();
                    if (at_end()) fail("EOF while parsing an object", pos_);
                    if (s_[pos_] != '"') fail("key must be a string", pos_);
                    // The key is checked and dropped. Unlike in object, repeated keys are not
                    // noticed inside a skipped value.
                    string_token();
                    ws();
                    if (at_end()) fail("EOF while parsing an object", pos_);
                    if (s_[pos_] != ':') fail("expected `:`", pos_);
                    ++pos_;
                    skip();
                    ws();
                    if (at_end()) fail("EOF while parsing an object", pos_);
                    if (s_[pos_] == ',') {
                        ++pos_;
                        continue;
                    }
                    if (s_[pos_] == '}') break;
                    fail("expected `,` or `}`", pos_);
                }
                ++pos_;
                leave();
                return;
            }
            case '[':
                array([&] { skip(); });
                return;
            case 't':
            case 'f':
            case 'n':
                // Only the word itself is matched. In truex the x is left over and fails where the
                // enclosing list or object wants a comma or a closing sign.
                if (literal("true") || literal("false") || literal("null")) return;
                fail("expected value", pos_);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    number_token();
                    return;
                }
                fail("expected value", pos_);
        }
    }

  private:
    void enter() {
        // The outermost object is depth 1, so 128 nested lists and objects pass and the 129th is
        // refused.
        if (++depth_ > kMaxDepth) fail("recursion limit exceeded", pos_);
    }
    void leave() { --depth_; }

    bool literal(std::string_view word) {
        // Near the end of the input substr gives a shorter piece, which cannot equal the word, so
        // no separate length check is needed.
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // What the value at the current position is, for a type problem.
    [[noreturn]] void type_error(std::string_view expected) {
        // Kept because literal and number_token move the position, while the message must point at
        // the start of the value. A true where a whole number is due gives: invalid type: boolean
        // `true`, expected a 64-bit integer. Callers have run peek_value, so there is a character
        // to look at.
        const std::size_t at = pos_;
        const char c = s_[pos_];
        std::string found;
        if (c == '"') {
            found = "string";
        } else if (c == '{') {
            found = "map";
        } else if (c == '[') {
            found = "sequence";
        } else if (literal("null")) {
            found = "null";
        } else if (literal("true")) {
            found = "boolean `true`";
        } else if (literal("false")) {
            found = "boolean `false`";
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // A malformed number such as 01 fails inside this call with its own message instead of
            // a type problem.
            const auto [token, integral] = number_token();
            found =
                std::string(integral ? "integer `" : "floating point `") + std::string(token) + "`";
        } else {
            fail("expected value", at);
        }
        fail("invalid type: " + found + ", expected " + std::string(expected), at);
    }

    // Checks in three steps: the first character must start a number, the token must have no
    // fraction or exponent, and the value must lie within the bounds. So 1.0 and 1e3 are refused
    // although their values are whole.
    std::int64_t integer(std::int64_t min, std::int64_t max, std::string_view expected) {
        const char c = peek_value();
        if (c != '-' && (c < '0' || c > '9')) type_error(expected);
        const std::size_t at = pos_;
        const auto [token, integral] = number_token();
        if (!integral) {
            fail("invalid type: floating point `" + std::string(token) + "`, expected " +
                     std::string(expected),
                 at);
        }
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        // For a 32-bit member, 2147483648 converts well and fails the comparison with the maximum;
        // 9223372036854775808 does not fit 64 bits and already fails in from_chars. Both give the
        // same kind of message with the number as written.
        if (ec != std::errc() || end != token.data() + token.size() || value < min || value > max) {
            fail("invalid value: integer `" + std::string(token) + "`, expected " +
                     std::string(expected),
                 at);
        }
        return value;
    }

    // A number by the JSON grammar; answers its text and whether it has neither fraction nor
    // exponent.
    std::pair<std::string_view, bool> number_token() {
        // The text returned is a view into the input, not a copy. The caller must have seen a
        // minus sign or a digit at this position.
        const std::size_t start = pos_;
        auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        if (s_[pos_] == '-') ++pos_;
        if (!digit()) fail("invalid number", pos_);
        if (s_[pos_] == '0') {
            ++pos_;
            // A leading zero must stand alone: 0, -0 and 0.5 pass, while 01 fails at the 1.
            if (digit()) fail("invalid number", pos_);
        } else {
            while (digit()) ++pos_;
        }
        bool integral = true;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            // At least one digit must follow the point, so 1. is refused, and the exponent below
            // has the same rule.
            if (!digit()) fail("invalid number", pos_);
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digit()) fail("invalid number", pos_);
            while (digit()) ++pos_;
        }
        return {s_.substr(start, pos_ - start), integral};
    }

    // Reads exactly four hex digits behind the u, in either letter case, and moves past them. For
    // 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
    unsigned hex4() {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= s_.size()) fail("EOF while parsing a string", pos_);
            const char c = s_[pos_];
            unsigned d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("invalid escape", pos_);
            }
            v = v * 16 + d;
            ++pos_;
        }
        return v;
    }

    // Picks one to four bytes by the size of the code point: U+00E9 becomes C3 A9 and U+20AC
    // becomes E2 82 AC. It does not check for surrogates; string_token has refused or joined them
    // before the call.
    static void append_utf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // A string token starting at the quotation mark; answers its decoded text.
    std::string string_token() {
        ++pos_;
        std::string out;
        while (true) {
            std::size_t run = pos_;
            while (run < s_.size()) {
                // The cast matters where char is signed: a byte from 0x80 up would be negative and
                // pass for a control character.
                const auto b = static_cast<unsigned char>(s_[run]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++run;
            }
            // Copies a whole stretch of plain ASCII at once; the loop stops only at bytes that
            // need a decision. The stretch may be empty, for instance between two escapes.
            out.append(s_.substr(pos_, run - pos_));
            pos_ = run;
            if (at_end()) fail("EOF while parsing a string", pos_);
            const auto b = static_cast<unsigned char>(s_[pos_]);
            if (b == '"') {
                ++pos_;
                return out;
            }
            // Raw control characters, line breaks included, must be written as escapes. An escaped
            // zero is accepted and puts a zero byte into the text.
            if (b < 0x20)
                fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
            if (b >= 0x80) {
                const std::size_t len = utf8_sequence_length(s_, pos_);
                // A length of 0 marks a malformed sequence, and the text is refused rather than
                // repaired. Otherwise the bytes are copied unchanged.
                if (len == 0) fail("invalid UTF-8", pos_);
                out.append(s_.substr(pos_, len));
                pos_ += len;
                continue;
            }
            // An escape.
            const std::size_t at = pos_++;
            if (at_end()) fail("EOF while parsing a string", pos_);
            const char e = s_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    // Code points above U+FFFF come as two escapes in a row, a leading surrogate
                    // and then a trailing one. One without the other stands for no character and
                    // has no valid UTF-8 form, so it is refused, with the position of the first
                    // backslash.
                    char32_t c = hex4();
                    if (c >= 0xDC00 && c <= 0xDFFF)
                        fail("lone trailing surrogate in hex escape", at);
                    if (c >= 0xD800 && c <= 0xDBFF) {
                        if (s_.substr(pos_, 2) != "\\u") {
                            fail("lone leading surrogate in hex escape", at);
                        }
                        pos_ += 2;
                        const char32_t low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) {
                            fail("lone leading surrogate in hex escape", at);
                        }
                        // Each half carries ten bits. For D83D and DE00: 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600, which append_utf8 writes as F0 9F 98 80.
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, c);
                    break;
                }
                default:
                    fail("invalid escape", at);
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Tracks the members a record must have and names the first one missing.
template <std::size_t N>
struct Required {
    // The order of the names fixes the index that mark takes, and it also decides which name is
    // reported when several are missing.
    std::array<std::string_view, N> names;
    std::array<bool, N> seen{};
    void mark(std::size_t i) { seen[i] = true; }
    // Call it after the object has been read, with the position object returned, so the message
    // points at the closing brace of the incomplete record.
    void check(const Parser& p, std::size_t end) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (!seen[i]) p.fail("missing field `" + std::string(names[i]) + "`", end);
        }
    }
};
template <typename... Names>
auto required(Names... names) {
    // The size comes from the number of names, and all the marks start out false.
    return Required<sizeof...(Names)>{{std::string_view(names)...}, {}};
}

// The pattern of the record readers: each return line is a chain of comma expressions that reads
// the value, then marks the member, then answers true. A value that fails throws before its mark.
// Members may come in any order, and an unknown key answers false and is skipped.
SettingRow read_setting_row(Parser& p) {
    SettingRow r;
    auto req = required("key", "value");
    const auto end = p.object("struct SettingRow", [&](std::string_view k) {
        if (k == "key") return r.key = p.text(), req.mark(0), true;
        if (k == "value") return r.value = p.text(), req.mark(1), true;
        return false;
    });
    req.check(p, end);
    return r;
}

Generation read_generation(Parser& p) {
    Generation g;
    auto req = required("id", "prompt", "text", "timestamp");
    const auto end = p.object("struct Generation", [&](std::string_view k) {
        if (k == "id") return g.id = p.i64(), req.mark(0), true;
        if (k == "prompt") return g.prompt = p.text(), req.mark(1), true;
        if (k == "text") return g.text = p.text(), req.mark(2), true;
        if (k == "timestamp") return g.timestamp = p.i64(), req.mark(3), true;
        // Not marked, so it may be absent; absent and null are both accepted, whereas a number
        // here is refused.
        if (k == "options") return g.options = p.opt_text(), true;
        return false;
    });
    req.check(p, end);
    return g;
}

Snippet read_snippet(Parser& p) {
    Snippet s;
    // Presence is all that counts: an empty title or content passes, but null is refused because
    // text accepts strings only.
    auto req = required("id", "title", "content");
    const auto end = p.object("struct Snippet", [&](std::string_view k) {
        if (k == "id") return s.id = p.i64(), req.mark(0), true;
        if (k == "title") return s.title = p.text(), req.mark(1), true;
        if (k == "content") return s.content = p.text(), req.mark(2), true;
        return false;
    });
    req.check(p, end);
    return s;
}

Contact read_contact(Parser& p) {
    Contact c;
    auto req = required("id", "name");
    const auto end = p.object("struct Contact", [&](std::string_view k) {
        if (k == "id") return c.id = p.i64(), req.mark(0), true;
        if (k == "name") return c.name = p.text(), req.mark(1), true;
        // From here on the members may be absent or null, so a contact with just an id and a name
        // is complete.
        if (k == "family_name") return c.family_name = p.opt_text(), true;
        if (k == "nickname") return c.nickname = p.opt_text(), true;
        if (k == "position") return c.position = p.opt_text(), true;
        if (k == "tone") return c.tone = p.opt_text(), true;
        if (k == "language") return c.language = p.opt_text(), true;
        if (k == "salutation") return c.salutation = p.opt_text(), true;
        return false;
    });
    req.check(p, end);
    return c;
}

// The nine default values of a rule or a category; answers false for other members.
bool read_default_member(Parser& p, std::string_view k, OptText& tone, OptText& format,
                         OptText& length, OptText& writing_style, OptText& language,
                         std::optional<bool>& humanize, std::optional<bool>& signature,
                         OptText& emoji, OptText& on_select) {
    // Writes only the reference that belongs to the key, so fields whose members are absent keep
    // the value the caller gave them. Each of these members may be null. Several parameters share
    // a type, so the compiler would not notice two swapped arguments at a call.
    if (k == "tone") return tone = p.opt_text(), true;
    if (k == "format") return format = p.opt_text(), true;
    if (k == "length") return length = p.opt_text(), true;
    if (k == "writing_style") return writing_style = p.opt_text(), true;
    if (k == "language") return language = p.opt_text(), true;
    if (k == "humanize") return humanize = p.opt_boolean(), true;
    if (k == "signature") return signature = p.opt_boolean(), true;
    if (k == "emoji") return emoji = p.opt_text(), true;
    if (k == "on_select") return on_select = p.opt_text(), true;
    return false;
}

AppRule read_app_rule(Parser& p) {
    AppRule r;
    auto req = required("id", "app_name", "category", "tone");
    const auto end = p.object("struct AppRule", [&](std::string_view k) {
        if (k == "id") return r.id = p.i64(), req.mark(0), true;
        if (k == "app_name") return r.app_name = p.text(), req.mark(1), true;
        if (k == "category") return r.category = p.text(), req.mark(2), true;
        if (k == "tone") return r.tone = p.text(), req.mark(3), true;
        if (k == "match_kind") return r.match_kind = p.text(), true;
        // Only fills the parameter for tone. A rule's own tone is required and handled above, so
        // that key does not reach the call below and this variable stays empty.
        OptText unused_tone;
        return read_default_member(p, k, unused_tone, r.format, r.length, r.writing_style,
                                   r.language, r.humanize, r.signature, r.emoji, r.on_select);
    });
    req.check(p, end);
    return r;
}

TaskRecipe read_task_recipe(Parser& p) {
    TaskRecipe r;
    auto req = required("id", "name", "icon", "instruction");
    const auto end = p.object("struct TaskRecipe", [&](std::string_view k) {
        if (k == "id") return r.id = p.i64(), req.mark(0), true;
        if (k == "name") return r.name = p.text(), req.mark(1), true;
        if (k == "icon") return r.icon = p.text(), req.mark(2), true;
        if (k == "instruction") return r.instruction = p.text(), req.mark(3), true;
        // Here null is allowed, but hidden on the next line must be true or false when it is
        // present.
        if (k == "builtin") return r.builtin = p.opt_text(), true;
        if (k == "hidden") return r.hidden = p.boolean(), true;
        return false;
    });
    req.check(p, end);
    return r;
}

WritingStyle read_writing_style(Parser& p) {
    WritingStyle s;
    // Sets what an absent member means: a style without these two members reads as unprotected and
    // with a card that is not stale.
    s.is_protected = false;
    s.card_stale = false;
    auto req = required("id", "name", "samples");
    const auto end = p.object("struct WritingStyle", [&](std::string_view k) {
        if (k == "id") return s.id = p.i64(), req.mark(0), true;
        if (k == "name") return s.name = p.text(), req.mark(1), true;
        if (k == "samples") return s.samples = p.text(), req.mark(2), true;
        // The export writes a stored NULL as null; it reads back as false.
        if (k == "is_protected") return s.is_protected = p.opt_boolean().value_or(false), true;
        if (k == "card") return s.card = p.opt_text(), true;
        // Null becomes false here too, but any other type, such as 0 or a string, is still
        // refused.
        if (k == "card_stale") return s.card_stale = p.opt_boolean().value_or(false), true;
        if (k == "corrections") return s.corrections = p.opt_text(), true;
        return false;
    });
    req.check(p, end);
    return s;
}

StyleCard read_style_card(Parser& p) {
    StyleCard c;
    auto req = required("style_id", "language", "card");
    const auto end = p.object("struct StyleCard", [&](std::string_view k) {
        if (k == "style_id") return c.style_id = p.i64(), req.mark(0), true;
        if (k == "language") return c.language = p.text(), req.mark(1), true;
        if (k == "card") return c.card = p.text(), req.mark(2), true;
        // This and the two members after it may be absent, which leaves the values of a fresh
        // StyleCard. Null is refused, unlike for card_stale of a writing style.
        if (k == "stale") return c.stale = p.boolean(), true;
        if (k == "sample_words") return c.sample_words = p.i64(), true;
        if (k == "updated_at") return c.updated_at = p.i64(), true;
        return false;
    });
    req.check(p, end);
    return c;
}

CategoryDefaults read_category_defaults(Parser& p) {
    CategoryDefaults c;
    auto req = required("category");
    // A reference into the result, so the shared reader fills the record in place. The category is
    // the only required member; an entry without defaults is accepted.
    Defaults& d = c.defaults;
    const auto end = p.object("struct CategoryDefaults", [&](std::string_view k) {
        if (k == "category") return c.category = p.text(), req.mark(0), true;
        return read_default_member(p, k, d.tone, d.format, d.length, d.writing_style, d.language,
                                   d.humanize, d.signature, d.emoji, d.on_select);
    });
    req.check(p, end);
    return c;
}

// Only the name is required, so absent lists stay as a fresh Kit has them. Each nested list builds
// its items in place with an object reader of its own, and the closure for a list answers true
// once the whole list has been consumed.
Kit read_kit_record(Parser& p) {
    Kit kit;
    auto req = required("name");
    const auto end = p.object("struct Kit", [&](std::string_view k) {
        if (k == "name") return kit.name = p.text(), req.mark(0), true;
        if (k == "version") return kit.version = p.i64(), true;
        if (k == "source") return kit.source = p.text(), true;
        if (k == "locked") return kit.locked = p.boolean(), true;
        if (k == "voice") return kit.voice = p.text(), true;
        if (k == "languages") {
            p.array([&] {
                KitLanguage l;
                // Made anew for every element; one shared across the list would let the marks of
                // an earlier element hide a missing member in a later one.
                auto lreq = required("language");
                const auto lend = p.object("struct KitLanguage", [&](std::string_view m) {
                    if (m == "language") return l.language = p.text(), lreq.mark(0), true;
                    if (m == "address") return l.address = p.text(), true;
                    if (m == "greeting") return l.greeting = p.opt_text(), true;
                    if (m == "closing") return l.closing = p.opt_text(), true;
                    return false;
                });
                lreq.check(p, lend);
                // Added only after the check, so the list holds complete items and keeps the order
                // of the file.
                kit.languages.push_back(std::move(l));
            });
            return true;
        }
        if (k == "terms") {
            p.array([&] {
                KitTerm t;
                auto treq = required("kind", "phrase");
                const auto tend = p.object("struct KitTerm", [&](std::string_view m) {
                    // The id of a term, signature or fact may be null or absent, unlike the ids of
                    // the top-level records, which are required.
                    if (m == "id") return t.id = p.opt_i64(), true;
                    if (m == "kind") return t.kind = p.text(), treq.mark(0), true;
                    if (m == "phrase") return t.phrase = p.text(), treq.mark(1), true;
                    if (m == "replacement") return t.replacement = p.opt_text(), true;
                    return false;
                });
                treq.check(p, tend);
                kit.terms.push_back(std::move(t));
            });
            return true;
        }
        if (k == "signatures") {
            p.array([&] {
                KitSignature s;
                auto sreq = required("name", "content");
                const auto send = p.object("struct KitSignature", [&](std::string_view m) {
                    if (m == "id") return s.id = p.opt_i64(), true;
                    if (m == "name") return s.name = p.text(), sreq.mark(0), true;
                    if (m == "language") return s.language = p.opt_text(), true;
                    if (m == "app_category") return s.app_category = p.opt_text(), true;
                    if (m == "content") return s.content = p.text(), sreq.mark(1), true;
                    // When present this must be true or false. The reader does not compare
                    // signatures, so it accepts several marked as default.
                    if (m == "is_default") return s.is_default = p.boolean(), true;
                    return false;
                });
                sreq.check(p, send);
                kit.signatures.push_back(std::move(s));
            });
            return true;
        }
        if (k == "facts") {
            p.array([&] {
                KitFact f;
                auto freq = required("title", "content");
                const auto fend = p.object("struct KitFact", [&](std::string_view m) {
                    if (m == "id") return f.id = p.opt_i64(), true;
                    if (m == "title") return f.title = p.text(), freq.mark(0), true;
                    if (m == "content") return f.content = p.text(), freq.mark(1), true;
                    return false;
                });
                freq.check(p, fend);
                kit.facts.push_back(std::move(f));
            });
            return true;
        }
        return false;
    });
    req.check(p, end);
    return kit;
}

// None of the three lists is required, so {} gives a record with nothing read into it. That is
// also why the position object returns is not used here. The items inside the lists do have
// required members.
LearningBackup read_learning(Parser& p) {
    LearningBackup l;
    p.object("struct LearningBackup", [&](std::string_view k) {
        if (k == "events") {
            p.array([&] {
                LearningEvent e;
                auto req = required("id", "ts", "kind", "data");
                const auto end = p.object("struct LearningEvent", [&](std::string_view m) {
                    if (m == "id") return e.id = p.i64(), req.mark(0), true;
                    if (m == "ts") return e.ts = p.i64(), req.mark(1), true;
                    if (m == "kind") return e.kind = p.text(), req.mark(2), true;
                    if (m == "data") return e.data = p.text(), req.mark(3), true;
                    return false;
                });
                req.check(p, end);
                l.events.push_back(std::move(e));
            });
            return true;
        }
        if (k == "preferences") {
            p.array([&] {
                // The keys of the learning items are in camel case, unlike the other records, and
                // must match exactly; scope_kind would be skipped as unknown and scopeKind then
                // reported missing.
                LearnedPreference r;
                auto req = required("id", "key", "kind", "scopeKind", "value", "createdAt",
                                    "appliedCount");
                const auto end = p.object("struct LearnedPreference", [&](std::string_view m) {
                    if (m == "id") return r.id = p.i64(), req.mark(0), true;
                    if (m == "key") return r.key = p.text(), req.mark(1), true;
                    if (m == "kind") return r.kind = p.text(), req.mark(2), true;
                    if (m == "scopeKind") return r.scope_kind = p.text(), req.mark(3), true;
                    if (m == "scopeValue") return r.scope_value = p.opt_text(), true;
                    if (m == "scopeLabel") return r.scope_label = p.opt_text(), true;
                    if (m == "value") return r.value = p.text(), req.mark(4), true;
                    if (m == "createdAt") return r.created_at = p.i64(), req.mark(5), true;
                    if (m == "appliedCount") return r.applied_count = p.i64(), req.mark(6), true;
                    if (m == "lastApplied") return r.last_applied = p.opt_i64(), true;
                    return false;
                });
                req.check(p, end);
                l.preferences.push_back(std::move(r));
            });
            return true;
        }
        if (k == "asks") {
            p.array([&] {
                LearningAsk a;
                auto req = required("key", "status", "times", "updatedAt");
                const auto end = p.object("struct LearningAsk", [&](std::string_view m) {
                    if (m == "key") return a.key = p.text(), req.mark(0), true;
                    if (m == "status") return a.status = p.text(), req.mark(1), true;
                    if (m == "times") return a.times = p.i64(), req.mark(2), true;
                    // An ask without a next time may leave this out or write null.
                    if (m == "nextAt") return a.next_at = p.opt_i64(), true;
                    if (m == "updatedAt") return a.updated_at = p.i64(), req.mark(3), true;
                    return false;
                });
                req.check(p, end);
                l.asks.push_back(std::move(a));
            });
            return true;
        }
        return false;
    });
    return l;
}

// Calls read_item once for each element, which must read exactly one record. A problem in one
// element leaves through the exception and the list is dropped, so no partial list is returned.
template <typename T, typename F>
std::vector<T> list_of(Parser& p, F read_item) {
    std::vector<T> items;
    p.array([&] { items.push_back(read_item(p)); });
    return items;
}

// Reads the outermost object. The nine members marked here must be present, and null does not
// stand in for a list; company_kit, category_defaults, learning and style_cards may be absent. The
// version is read as a number without being judged, so any 32-bit value passes.
DatabaseBackup read_record(Parser& p) {
    DatabaseBackup b;
    auto req = required("version", "exported_at", "settings", "generations", "snippets", "contacts",
                        "app_categories", "task_recipes", "writing_styles");
    const auto end = p.object("struct DatabaseBackup", [&](std::string_view k) {
        if (k == "version") return b.version = p.i32(), req.mark(0), true;
        if (k == "exported_at") return b.exported_at = p.i64(), req.mark(1), true;
        if (k == "settings") {
            return b.settings = list_of<SettingRow>(p, read_setting_row), req.mark(2), true;
        }
        if (k == "generations") {
            return b.generations = list_of<Generation>(p, read_generation), req.mark(3), true;
        }
        if (k == "snippets") {
            return b.snippets = list_of<Snippet>(p, read_snippet), req.mark(4), true;
        }
        if (k == "contacts") {
            return b.contacts = list_of<Contact>(p, read_contact), req.mark(5), true;
        }
        if (k == "app_categories") {
            return b.app_categories = list_of<AppRule>(p, read_app_rule), req.mark(6), true;
        }
        if (k == "task_recipes") {
            return b.task_recipes = list_of<TaskRecipe>(p, read_task_recipe), req.mark(7), true;
        }
        if (k == "writing_styles") {
            return b.writing_styles = list_of<WritingStyle>(p, read_writing_style), req.mark(8),
                   true;
        }
        if (k == "company_kit") {
            if (p.take_null()) {
                // Keeps null apart from absent: emplace makes the outer optional hold an empty
                // inner one, whereas an absent member leaves the outer one empty. Assigning
                // nullopt instead would make the two look alike.
                b.company_kit.emplace(std::nullopt);
            } else {
                b.company_kit.emplace(read_kit_record(p));
            }
            return true;
        }
        if (k == "category_defaults") {
            // For this member and the two below, null means the same as absent. An empty list is
            // different: it is kept as a present list with no items.
            if (p.take_null()) return b.category_defaults.reset(), true;
            return b.category_defaults = list_of<CategoryDefaults>(p, read_category_defaults), true;
        }
        if (k == "learning") {
            if (p.take_null()) return b.learning.reset(), true;
            return b.learning = read_learning(p), true;
        }
        if (k == "style_cards") {
            if (p.take_null()) return b.style_cards.reset(), true;
            return b.style_cards = list_of<StyleCard>(p, read_style_card), true;
        }
        return false;
    });
    req.check(p, end);
    p.ws();
    // Only blanks may follow the closing brace, so a second value or stray text after the record
    // fails the whole file.
    if (!p.at_end()) p.fail("trailing characters", p.pos());
    return b;
}

std::string position_text(std::string_view s, std::size_t pos) {
    pos = std::min(pos, s.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        if (s[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    for (std::size_t i = line_start; i < pos; ++i) {
        // Continuation bytes of UTF-8 have the top bits 10 and are not counted, so a character of
        // several bytes moves the column by one.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++column;
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

// The caller gets either a complete record or a text, never a half-read record. Problems of the
// parser and exhausted memory are both turned into an error that ends with a position.
std::expected<DatabaseBackup, std::string> read_backup(std::string_view bytes) {
    // Made outside the try block so that the handler for exhausted memory can still ask how far
    // the reading had come; that exception carries no position of its own.
    Parser parser(bytes);
    try {
        return read_record(parser);
    } catch (const Problem& problem) {
        return std::unexpected(problem.message + position_text(bytes, problem.pos));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory") + position_text(bytes, parser.pos()));
    }
}

}  // namespace tolvane::db::backup
