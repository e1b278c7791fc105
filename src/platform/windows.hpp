#pragma once
// Top-level windows of other applications and their processes. Window ids are opaque
// (0 is never a window). Threads: any thread may call.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::platform {

using WindowId = std::uint64_t;
using ProcessId = std::uint32_t;

class Windows {
  public:
    virtual ~Windows() = default;
    virtual std::optional<WindowId> foreground() = 0;
    // nullopt when the window does not say (treated as unknown).
    virtual std::optional<ProcessId> process_id(WindowId window) = 0;
    // The base name of the process's executable as the system reports it.
    virtual std::optional<std::string> executable_name(ProcessId pid) = 0;
    // The title as set, untrimmed; nullopt when unreadable.
    virtual std::optional<std::string> title(WindowId window) = 0;
    virtual bool exists(WindowId window) = 0;
    virtual bool is_minimized(WindowId window) = 0;
    virtual void restore(WindowId window) = 0;
    virtual void bring_to_foreground(WindowId window) = 0;
    virtual ProcessId own_pid() const = 0;
};

}  // namespace tolvane::platform
