#pragma once
// The per-user entry that starts the program when the user logs in, with fixed launch
// arguments. Any thread; calls are short file operations.

#include <expected>
#include <string>

namespace tolvane::platform {

class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
    virtual std::expected<bool, std::string> is_enabled() = 0;
};

}  // namespace tolvane::platform
