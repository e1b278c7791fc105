/*
 * Words a type mismatch by naming the kind of value found, with the value itself for scalars and
 * only the kind for arrays and objects, which keeps the message short.
 */
#include "src/lib/json_reader.hpp"

namespace tolvane::lib {

std::string json_type_error(const nlohmann::json& got, const std::string& expected) {
    std::string what;
    switch (got.type()) {
        case nlohmann::json::value_t::null:
            what = "null";
            break;
        case nlohmann::json::value_t::boolean:
            what = std::string("boolean `") + (got.get<bool>() ? "true" : "false") + "`";
            break;
        // Parsed 7 is stored as unsigned and -7 as signed; both read as "integer".
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            what = "integer `" + got.dump() + "`";
            break;
        case nlohmann::json::value_t::number_float:
            what = "floating point `" + got.dump() + "`";
            break;
        case nlohmann::json::value_t::string:
            // Dumping adds the quotes and escapes, so the text 7 appears as "7".
            what = "string " + got.dump();
            break;
        case nlohmann::json::value_t::array:
            what = "sequence";
            break;
        case nlohmann::json::value_t::object:
            what = "map";
            break;
        // Covers the library's binary and discarded kinds.
        default:
            what = "value";
            break;
    }
    return "invalid type: " + what + ", expected " + expected;
}

}  // namespace tolvane::lib
