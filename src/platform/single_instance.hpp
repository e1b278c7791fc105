#pragma once
// One running instance per user. The first launch claims the instance and hears of every
// later one; a later launch hands its arguments and working folder over and ends.
//
// Threads: `claim` on the main thread before the event loop runs; the handler is called on
// the main thread for each later launch.

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::platform {

// A later launch: its arguments (program path first) and its working folder.
using SecondInstanceHandler =
    std::function<void(std::vector<std::string> args, std::string working_dir)>;

enum class InstanceRole {
    Primary,    // this process runs the program; the handler hears of later launches
    Forwarded,  // another instance runs and has our arguments; this process should end
};

class SingleInstance {
  public:
    virtual ~SingleInstance() = default;
    virtual std::expected<InstanceRole, std::string> claim(const std::vector<std::string>& args,
                                                           const std::string& working_dir,
                                                           SecondInstanceHandler handler) = 0;
};

}  // namespace tolvane::platform
