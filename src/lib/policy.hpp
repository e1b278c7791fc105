#pragma once
// The administrator's machine policy: read once before anything else starts, immutable
// afterwards, so every thread reads it without a lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::lib {

struct PolicyState {
    // Keep forever (the file's null) or a number of days.
    struct Retention {
        std::optional<std::uint32_t> days;  // nullopt: keep forever
        bool operator==(const Retention&) const = default;
    };

    std::optional<bool> local_only;
    std::optional<bool> allow_update_check;
    std::optional<Retention> history_retention_days;
    std::optional<bool> disable_history;
    std::optional<bool> disable_learning;
    std::string path;
    bool present = false;
    std::optional<std::string> error;
};

// The production location: a fixed system folder that a user's environment cannot redirect.
std::filesystem::path system_policy_path();

// The folder named by ProgramData (taken unchanged), else "C:\ProgramData", then
// "Tolvane/policy.json". Only the harness uses this, so tests can place a policy.
std::filesystem::path program_data_policy_path(const char* program_data);

// Reads and checks the file; never fails. Problems end up in `error` and, except for a
// read failure, on standard error.
PolicyState load_policy(const std::filesystem::path& file);

nlohmann::ordered_json policy_to_json(const PolicyState& policy);

}  // namespace tolvane::lib
