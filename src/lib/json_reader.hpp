#pragma once
// Descriptions of JSON values that do not have the expected type, for argument errors.

#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::lib {

// "invalid type: string \"7\", expected i64"
std::string json_type_error(const nlohmann::json& got, const std::string& expected);

}  // namespace tolvane::lib
