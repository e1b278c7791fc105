// Starting the program afresh: the process image is replaced by /proc/self/exe.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/platform/linux/shell_services_linux.hpp"

namespace tolvane::platform::linux_backend {
namespace {

class LinuxProcess final : public Process {
  public:
    std::expected<void, std::string> relaunch(const std::vector<std::string>& args) override {
        std::vector<char*> argv;
        // execv does not change the strings, which makes the const_cast acceptable. The pointers
        // borrow from `args`, whose first entry becomes the new argv[0].
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // Reached only when execv failed, since on success it does not return.
        return std::unexpected("cannot restart: " + std::string(std::strerror(errno)));
    }
};

}  // namespace

std::unique_ptr<Process> make_process() {
    return std::make_unique<LinuxProcess>();
}

}  // namespace tolvane::platform::linux_backend
