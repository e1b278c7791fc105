// Joining pieces of an error text (g++ 12 has no std::format).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::db::detail {

// Builds one string from text and integer pieces: concat passes its arguments to append_piece from
// left to right, and the overload chosen by type decides how each is written.
inline void append_piece(std::string& out, std::string_view piece) {
    out.append(piece);
}
inline void append_piece(std::string& out, const std::string& piece) {
    out.append(piece);
}
inline void append_piece(std::string& out, const char* piece) {
    out.append(piece);
}
inline void append_piece(std::string& out, std::int64_t number) {
    out += std::to_string(number);
}
inline void append_piece(std::string& out, int number) {
    out += std::to_string(number);
}

// For example, concat("row ", 5) gives "row 5", and no arguments give an empty string.
template <typename... Pieces>
std::string concat(const Pieces&... pieces) {
    std::string out;
    (append_piece(out, pieces), ...);
    return out;
}

}  // namespace tolvane::db::detail
