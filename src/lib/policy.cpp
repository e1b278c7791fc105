/*
 * Turns the administrator's file into a PolicyState and writes that state back out as JSON.
 * Loading goes through stages: find the file, read it, check the encoding, parse it, then read
 * each key. A file that exists but fails an early stage gets the strict settings, while a wrong
 * value under a single key costs only that key. The error field links the stages: once it is set,
 * the later ones are skipped.
 */
#include "src/lib/policy.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

namespace tolvane::lib {
namespace {

constexpr std::string_view kRetentionProblem =
    "\"historyRetentionDays\" must be a whole number of days (1 or more) or null";

// Decodes each sequence and checks the resulting code point. C3 A9 starts with 3, becomes (3 << 6)
// | 0x29 = 0xE9 and passes. C0 80 decodes to 0, which two bytes may not encode, so it fails. Empty
// text is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end of the text, and keeps the loop below inside the
        // string.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += len;
    }
    return true;
}

// Gives an unusable file the strict reading: local only and no update check, with the other
// settings unset. Marking it present tells it apart from a missing file, which leaves every
// setting unset.
void fail_closed(PolicyState& p) {
    p.present = true;
    p.local_only = true;
    p.allow_update_check = false;
    p.disable_history.reset();
    p.disable_learning.reset();
    p.history_retention_days.reset();
}

// The reader's own text without its internal exception prefix ("[json.exception...] ").
std::string reader_description(const std::exception& e) {
    std::string what = e.what();
    if (!what.empty() && what.front() == '[') {
        if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    return what;
}

}  // namespace

std::filesystem::path system_policy_path() {
    return "/etc/Tolvane/policy.json";
}

std::filesystem::path program_data_policy_path(const char* program_data) {
    std::filesystem::path base = program_data ? program_data : "C:\\ProgramData";
    return base / "Tolvane" / "policy.json";
}

// The path is stored first, so even a missing file reports where it was looked for.
PolicyState load_policy(const std::filesystem::path& file) {
    PolicyState policy;
    policy.path = file.string();

    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Only a file known to be missing counts as "no policy". A status that could not be determined
    // goes on to the read attempt.
    if (status.type() == std::filesystem::file_type::not_found) return policy;

    std::string text;
    std::string read_failure;
    // On some systems a directory opens as a stream without complaint, so it is turned away before
    // that.
    if (status.type() == std::filesystem::file_type::directory) {
        read_failure = std::strerror(EISDIR);
    } else {
        // Binary mode keeps the bytes as stored for the encoding check.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            read_failure = std::strerror(errno ? errno : EACCES);
        } else {
            text.assign(std::istreambuf_iterator<char>(in), {});
            if (in.bad()) read_failure = std::strerror(errno ? errno : EIO);
        }
    }
    if (read_failure.empty() && !valid_utf8(text)) {
        read_failure = "stream did not contain valid UTF-8";
    }
    // This return comes before the log line at the end, so a read failure is found only in the
    // error field.
    if (!read_failure.empty()) {
        fail_closed(policy);
        policy.error = "could not read the file: " + read_failure;
        return policy;
    }

    // The view moves past byte order marks without copying the text; the loop removes several in a
    // row.
    std::string_view body = text;
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (body.starts_with(kBom)) body.remove_prefix(kBom.size());

    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
        // An empty file lands here too, since empty text is not a JSON document.
        fail_closed(policy);
        policy.error = "not valid JSON: " + reader_description(e);
    }

    // A valid document of another kind, such as [] or null, is treated as strictly as a broken
    // one.
    if (!policy.error && !doc.is_object()) {
        fail_closed(policy);
        policy.error = "the file must contain a JSON object";
    }

    // From here on a bad value leaves its own field unset and the rest still applies.
    // {"localOnly": "yes", "disableHistory": true} turns history off, leaves local_only unset and
    // reports the first key.
    if (!policy.error) {
        policy.present = true;
        std::vector<std::string> problems;
        // For a switch, null means the same as leaving the key out.
        auto read_switch = [&](const char* key, std::optional<bool>& out) {
            auto it = doc.find(key);
            if (it == doc.end() || it->is_null()) return;
            if (it->is_boolean()) {
                out = it->get<bool>();
            } else {
                problems.push_back(std::string("\"") + key + "\" must be true or false");
            }
        };
        read_switch("localOnly", policy.local_only);
        read_switch("allowUpdateCheck", policy.allow_update_check);
        read_switch("disableHistory", policy.disable_history);
        read_switch("disableLearning", policy.disable_learning);

        // Here null differs from a missing key: missing leaves the outer optional empty, null
        // fills it with a Retention that has no days.
        if (auto it = doc.find("historyRetentionDays"); it != doc.end()) {
            constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
            if (it->is_null()) {
                policy.history_retention_days = PolicyState::Retention{};
            } else if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) {
                // Larger numbers are capped to the 32-bit maximum: 5000000000 becomes 4294967295.
                const auto n = it->get<std::uint64_t>();
                policy.history_retention_days =
                    PolicyState::Retention{static_cast<std::uint32_t>(n > kMax ? kMax : n)};
            } else if (it->is_number_integer() && !it->is_number_unsigned() &&
                       it->get<std::int64_t>() > 0) {
                const auto n = static_cast<std::uint64_t>(it->get<std::int64_t>());
                policy.history_retention_days =
                    PolicyState::Retention{static_cast<std::uint32_t>(n > kMax ? kMax : n)};
            } else {
                // Reached by 0, -5, 30.0 and "30"; the number must be positive and written as an
                // integer.
                problems.emplace_back(kRetentionProblem);
            }
        }

        if (!problems.empty()) {
            std::string joined;
            for (const auto& p : problems) {
                if (!joined.empty()) joined += "; ";
                joined += p;
            }
            policy.error = joined;
        }
    }

    if (policy.error) {
        std::cerr << "Administrator policy " << policy.path << ": " << *policy.error << "\n";
    }
    return policy;
}

// Unset settings are left out, while path and present are always written. Keys keep the order in
// which they are added here.
nlohmann::ordered_json policy_to_json(const PolicyState& p) {
    auto out = nlohmann::ordered_json::object();
    if (p.local_only) out["localOnly"] = *p.local_only;
    if (p.allow_update_check) out["allowUpdateCheck"] = *p.allow_update_check;
    // Keeps the three cases apart: no key when unset, null for keep forever, otherwise the number.
    if (p.history_retention_days) {
        if (p.history_retention_days->days) {
            out["historyRetentionDays"] = *p.history_retention_days->days;
        } else {
            out["historyRetentionDays"] = nullptr;
        }
    }
    if (p.disable_history) out["disableHistory"] = *p.disable_history;
    if (p.disable_learning) out["disableLearning"] = *p.disable_learning;
    out["path"] = p.path;
    out["present"] = p.present;
    if (p.error) out["error"] = *p.error;
    return out;
}

}  // namespace tolvane::lib
