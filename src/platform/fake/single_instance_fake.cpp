/*
 * Plays either role of a claim: a primary stores its handler for later launches, a forwarded one
 * stores its arguments.
 */
#include "src/platform/fake/single_instance_fake.hpp"

namespace tolvane::platform::fake {

std::expected<InstanceRole, std::string> FakeSingleInstance::claim(
    const std::vector<std::string>& args, const std::string&, SecondInstanceHandler handler) {
    if (forward_) {
        // The handler is dropped here, so claimed() stays false unless an earlier claim stored
        // one.
        forwarded_ = args;
        return InstanceRole::Forwarded;
    }
    handler_ = std::move(handler);
    return InstanceRole::Primary;
}

bool FakeSingleInstance::launch(std::vector<std::string> args, std::string working_dir) {
    if (!handler_) return false;
    handler_(std::move(args), std::move(working_dir));
    return true;
}

}  // namespace tolvane::platform::fake
