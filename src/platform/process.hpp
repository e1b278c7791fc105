#pragma once
// The running process: starting the program again once the event loop has ended.

#include <expected>
#include <string>
#include <vector>

namespace tolvane::platform {

class Process {
  public:
    virtual ~Process() = default;
    // Replaces this process with a fresh start of the program with `args` (program path
    // first); answers only on failure.
    virtual std::expected<void, std::string> relaunch(const std::vector<std::string>& args) = 0;
};

}  // namespace tolvane::platform
