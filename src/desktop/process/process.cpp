/*
 * Ends or restarts the program on the page's request. default_process_control reads the
 * executable's path and arguments once and keeps them in the restart closure; the facility hands
 * both closures to the registered commands. A caller can pass a ProcessControl of its own to
 * replace either action.
 */
#include "src/desktop/process/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tolvane::process {
namespace {

// Arguments in cmdline each end with a zero byte. For "app\0-x\0" the cuts are 0 to 3 and 4 to 6,
// and start 7 ends the loop; an empty argument is kept as an empty entry.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> out;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == all.npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

ProcessControl default_process_control() {
    std::error_code ec;
    // A failed read leaves the path empty instead of throwing; restart reports it later.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::vector<std::string> args = own_arguments();
    ProcessControl c;
    c.exit = [](desktop::App& app, int code) { app.exit(code); };
    c.restart = [exe, args](desktop::App&) -> std::expected<void, std::string> {
        if (exe.empty()) return std::unexpected(std::string("The program's path is unknown"));
        std::vector<char*> argv;
        // execv takes non-const pointers but does not write through them. They point into strings
        // the closure owns, and the list must end with a null pointer.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        if (argv.empty()) argv.push_back(const_cast<char*>(exe.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        // Reached only when execv failed, since on success it does not return.
        return std::unexpected(std::string("Failed to restart: ") + std::strerror(errno));
    };
    return c;
}

void register_process_commands(desktop::CommandRegistry& registry, ProcessControl control) {
    using desktop::Mode;
    auto restart = control.restart;
    auto exit = control.exit;
    registry.add(
        "plugin:process|restart", Mode::Sync, [restart](desktop::App& app) { return restart(app); },
        desktop::app());
    registry.add(
        "plugin:process|exit", Mode::Sync,
        [exit](desktop::App& app, std::optional<std::int32_t> code) {
            exit(app, code.value_or(0));
        },
        desktop::app(), desktop::arg<std::optional<std::int32_t>>("code"));
}

desktop::Facility process_facility(ProcessControl control) {
    desktop::Facility f;
    f.name = "process";
    f.commands = [control](desktop::CommandRegistry& r) { register_process_commands(r, control); };
    return f;
}

}  // namespace tolvane::process
