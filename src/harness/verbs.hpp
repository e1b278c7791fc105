#pragma once
// The harness's verbs: `{"do": "<verb>", ...}` lines. Later work adds its verbs to the table.

#include <map>
#include <string>

#include "src/harness/session.hpp"

namespace tolvane::harness {

using Verb = std::function<void(Session& session, const Json& line, Reply reply)>;

const std::map<std::string, Verb, std::less<>>& verbs();

// `{"invoke": "<command>", "args": {...}}`: through the registry and the permission tables,
// as the overlay's page.
void invoke(Session& session, const Json& line, Reply reply);

}  // namespace tolvane::harness
