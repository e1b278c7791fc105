// The XDG autostart entry. Written to a fresh temp file beside it, then renamed into place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "src/platform/linux/shell_services_linux.hpp"

namespace tolvane::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// Turns autostart on and off by creating or deleting one .desktop file, named after the app id, in
// the user's autostart folder. enable finds the folder and the running program, builds the entry
// with desktop_entry_exec and puts it in place of an earlier one. No state is cached: each call
// works the path out from the environment again, and the file is the only record of whether
// autostart is on.
fs::path autostart_dir() {
    // A relative value is skipped, as the XDG base directory rules ask, and HOME is tried next; an
    // empty path means neither was usable.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg) / "autostart";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / ".config" / "autostart";
    return {};
}

std::string own_executable() {
    std::error_code ec;
    // On Linux this link names the running binary; a failed read becomes an empty string, which
    // enable reports.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

// One argument of an Exec line: quoted when it holds anything but plain characters, with
// the four characters that stay special inside quotes escaped; "%" doubled always.
std::string exec_argument(const std::string& arg) {
    // An empty argument counts as not plain, so it becomes a pair of quotes instead of vanishing
    // from the line.
    bool plain = !arg.empty();
    for (char c : arg) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./=+,:@", c)))
            plain = false;
    }
    std::string out;
    if (!plain) out += '"';
    for (char c : arg) {
        // A single % would start a field code. It is not a plain character either, so 50% comes
        // out as "50%%", quotes included.
        if (c == '%') {
            out += "%%";
            continue;
        }
        // For example, a$b becomes "a\$b".
        if (!plain && std::strchr("\"`$\\", c)) out += '\\';
        out += c;
    }
    if (!plain) out += '"';
    return out;
}

class LinuxAutostart final : public Autostart {
  public:
    LinuxAutostart(std::string app_id, std::string name, std::vector<std::string> args)
        : app_id_(std::move(app_id)), name_(std::move(name)), args_(std::move(args)) {}

    std::expected<void, std::string> enable() override {
        fs::path dir = autostart_dir();
        if (dir.empty()) return std::unexpected(std::string("no configuration folder"));
        std::string program = own_executable();
        if (program.empty()) return std::unexpected(std::string("cannot find the program"));
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
        std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name_ +
                            "\nExec=" + desktop_entry_exec(program, args_) +
                            "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
        fs::path target = file();
        // Being in the same folder lets the rename replace the target in one step; mkstemp needs
        // the six X at the end and overwrites them in temp.
        std::string temp = (dir / ("." + app_id_ + ".XXXXXX")).string();
        int fd = ::mkstemp(temp.data());
        if (fd < 0)
            return std::unexpected("cannot write the autostart entry: " +
                                   std::string(std::strerror(errno)));
        // A short write counts as failure. mkstemp gives access to the owner only, hence the
        // fchmod, and fsync flushes the data before the rename exposes it.
        bool written = ::write(fd, entry.data(), entry.size()) == ssize_t(entry.size()) &&
                       ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
            std::string error = std::strerror(errno);
            ::unlink(temp.c_str());
            return std::unexpected("cannot write the autostart entry: " + error);
        }
        return {};
    }

    std::expected<void, std::string> disable() override {
        std::error_code ec;
        // A file that is already gone is not an error, so disabling twice succeeds.
        fs::remove(file(), ec);
        if (ec) return std::unexpected("cannot remove the autostart entry: " + ec.message());
        return {};
    }

    std::expected<bool, std::string> is_enabled() override {
        std::error_code ec;
        // Checks only that the file exists, not what it holds; a missing one gives false, not an
        // error.
        bool exists = fs::exists(file(), ec);
        if (ec) return std::unexpected("cannot read the autostart entry: " + ec.message());
        return exists;
    }

  private:
    fs::path file() const { return autostart_dir() / (app_id_ + ".desktop"); }

    std::string app_id_;
    std::string name_;
    std::vector<std::string> args_;
};

}  // namespace

std::string desktop_entry_exec(const std::string& program, const std::vector<std::string>& args) {
    // Each argument is quoted on its own, with the separating spaces outside: /opt/my app/run with
    // --hidden gives "/opt/my app/run" --hidden.
    std::string line = exec_argument(program);
    for (const auto& a : args) line += " " + exec_argument(a);
    return line;
}

std::unique_ptr<Autostart> make_autostart(const std::string& app_id, const std::string& name,
                                          std::vector<std::string> args) {
    return std::make_unique<LinuxAutostart>(app_id, name, std::move(args));
}

}  // namespace tolvane::platform::linux_backend
