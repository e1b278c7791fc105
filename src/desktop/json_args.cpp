/*
 * Words the fault texts for arguments that do not fit their C++ type. The readers in the header
 * call invalid_type, which names the value through describe_json; types read by nlohmann's own
 * conversion get its exception text, shortened by strip_json_exception.
 */
#include "src/desktop/json_args.hpp"

#include <cstring>

namespace tolvane::desktop {

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::string:
            // The default dump throws on invalid UTF-8; replacing the bad bytes lets a fault text
            // be built for such a string too.
            return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const Json& got, std::string_view expected) {
    return "invalid type: " + describe_json(got) + ", expected " + std::string(expected);
}

// Drops the bracketed id and the spaces after it; text without a leading bracket comes back whole.
std::string strip_json_exception(const char* what) {
    // "[json.exception.type_error.302] type must be number, but is string"
    const char* text = what;
    if (text[0] == '[') {
        if (const char* end = std::strchr(text, ']')) {
            text = end + 1;
            while (*text == ' ') ++text;
        }
    }
    return text;
}

}  // namespace tolvane::desktop
