#pragma once
// The single-instance guard in memory: claims always succeed as the primary instance unless
// a test says another instance runs; a test plays a later launch with `launch`.

#include <optional>
#include <string>
#include <vector>

#include "src/platform/single_instance.hpp"

namespace tolvane::platform::fake {

class FakeSingleInstance final : public SingleInstance {
  public:
    std::expected<InstanceRole, std::string> claim(const std::vector<std::string>& args,
                                                   const std::string& working_dir,
                                                   SecondInstanceHandler handler) override;

    // Another instance runs already: the next claim forwards.
    void already_running() { forward_ = true; }
    bool claimed() const { return static_cast<bool>(handler_); }
    // A later launch hands these over (main thread); false when nothing claimed.
    bool launch(std::vector<std::string> args, std::string working_dir = "/");
    const std::optional<std::vector<std::string>>& forwarded_args() const { return forwarded_; }

  private:
    bool forward_ = false;
    SecondInstanceHandler handler_;
    std::optional<std::vector<std::string>> forwarded_;
};

}  // namespace tolvane::platform::fake
