/*
 * Offers the page file dialogs and file reads and writes, limited to paths the user picked. A
 * dialog command shows its dialog on the main thread, waits on a worker and records the chosen
 * paths in the allowlist. The read and write commands look their path up there before they touch
 * the disk. The command closures share one `FileAccess`, so a path picked through one command is
 * known to the others.
 */
#include "src/desktop/fs/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <random>

#include <sodium.h>

namespace tolvane::fs {

using desktop::Json;

std::optional<std::string> normal_path(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::filesystem::path p(path);
    if (!p.is_absolute()) return std::nullopt;
    // This works on the text alone, so it also serves a file that does not exist yet, as a save
    // needs. "/home/u/../v/./a.txt" becomes "/home/v/a.txt"; empty and relative paths have no
    // normal form.
    return p.lexically_normal().string();
}

void PathAllowlist::allow(const std::string& path) {
    auto normal = normal_path(path);
    // A path without a normal form is ignored without an error and stays refused.
    if (!normal) return;
    std::lock_guard lock(mutex_);
    paths_.insert(*normal);
}

bool PathAllowlist::allowed(const std::string& path) const {
    auto normal = normal_path(path);
    if (!normal) return false;
    std::lock_guard lock(mutex_);
    // Both sides are normalized, so another spelling of a chosen path still matches. The match is
    // exact: an entry for a folder does not cover the files in it.
    return paths_.contains(*normal);
}

namespace {

std::string base64(std::string_view bytes) {
    const auto variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length includes the terminating zero that libsodium writes: 3 bytes need 4
    // characters plus 1. The `pop_back` below drops that zero from the string.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.pop_back();
    return out;
}

std::string errno_text(int e) {
    return std::strerror(e);
}

// Closes the descriptor on every way out of a function. Code that closes it by hand must set it to
// -1, or the destructor would close the same number again, perhaps after another thread has got it
// for a new file.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        return std::unexpected("Failed to open " + path.string() + ": " + errno_text(errno));
    struct stat st {};
    // Opening a folder for reading succeeds on POSIX, so it is caught here with a clear text. If
    // `fstat` itself fails, the read below decides.
    if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode))
        return std::unexpected("Failed to read " + path.string() + ": it is a folder");
    std::string out;
    char buf[1 << 16];
    // Reads up to 64 KiB at a time until `read` gives 0, without relying on a size known
    // beforehand, so a file that grows meanwhile is still read to its end. An empty file gives an
    // empty string, not an error.
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the call before it read anything; try again.
            if (errno == EINTR) continue;
            return std::unexpected("Failed to read " + path.string() + ": " + errno_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Writes a temporary file beside the target and renames it over the target as the last step. Until
// then a failure leaves the old content untouched, and the temporary file is removed on the
// failure paths after it was created.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view data) {
    // The temporary file must share the target's folder, since a rename cannot cross file systems.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    if (name.empty()) return std::unexpected("Failed to write " + path.string() + ": no file name");
    std::optional<mode_t> keep_mode;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return std::unexpected("Failed to write " + path.string() + ": it is a folder");
        // Keeps the permission bits and drops the file type: 0100644 becomes 0644. For a new file
        // `keep_mode` stays empty and the umask decides.
        keep_mode = st.st_mode & 07777;
    }
    std::random_device rd;
    std::filesystem::path temp;
    Fd f;
    // O_EXCL makes `open` fail on a name in use, and only that failure leads to another try, up to
    // 16 in all. Other errors, such as a missing folder, end the write at once.
    for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
        // Two 32-bit values of 8 hex digits each, plus the terminating zero.
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
        temp = folder / ("." + name + ".tmp-" + suffix);
        // 0666 before the umask: what a new file of the user gets.
        f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f.fd < 0 && errno != EEXIST)
            return std::unexpected("Failed to write " + path.string() + ": " + errno_text(errno));
    }
    if (f.fd < 0)
        return std::unexpected("Failed to write " + path.string() + ": no temp name free");
    // Takes the error number by value, because `close` and `unlink` may overwrite errno before the
    // text is made.
    auto fail = [&](int e) -> std::expected<void, std::string> {
        ::close(f.fd);
        f.fd = -1;
        ::unlink(temp.c_str());
        return std::unexpected("Failed to write " + path.string() + ": " + errno_text(e));
    };
    // The umask may have removed bits when the file was created, so the old mode is set
    // explicitly, before the new file takes the target's name.
    if (keep_mode && ::fchmod(f.fd, *keep_mode) != 0) return fail(errno);
    while (!data.empty()) {
        ssize_t n = ::write(f.fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A write may take only part of the data: if 4 of 10 bytes went out, the next turn sends
        // the other 6. Empty data skips the loop and yields an empty file.
        data.remove_prefix(static_cast<size_t>(n));
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(f.fd) != 0) return fail(errno);
    // `close` can report a late write error, so its result counts. `fail` cannot be used here, as
    // it would close the descriptor a second time.
    if (::close(f.fd) != 0) {
        f.fd = -1;
        int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected("Failed to write " + path.string() + ": " + errno_text(e));
    }
    f.fd = -1;
    // The rename swaps the files in one step: whoever opens the path gets the old content or the
    // new, not a mixture.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected("Failed to write " + path.string() + ": " + errno_text(e));
    }
    return {};
}

namespace {

// Turns the page's filter list into the platform's form. Null means no filters, while one
// malformed entry refuses the whole list.
std::expected<std::vector<platform::FileFilter>, std::string> read_filters(const Json& list) {
    std::vector<platform::FileFilter> out;
    if (list.is_null()) return out;
    const std::string shape = "filters must be a list of {name, extensions}";
    if (!list.is_array()) return std::unexpected(shape);
    for (const auto& f : list) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
            return std::unexpected(shape);
        platform::FileFilter filter;
        // The name is optional: when it is missing or not a string, the filter keeps its default
        // name.
        if (f.contains("name") && f["name"].is_string()) filter.name = f["name"];
        for (const auto& e : f["extensions"]) {
            if (!e.is_string()) return std::unexpected(shape);
            filter.extensions.push_back(e);
        }
        out.push_back(std::move(filter));
    }
    return out;
}

// Runs the dialog on the main thread and waits here (a worker) for the user.
template <typename Result, typename Show>
Result on_main_and_wait(desktop::App& app, Show show) {
    // The promise is shared because it cannot be copied, while the posted `std::function` needs a
    // copyable closure. It also outlives this call if the dialog answers after the wait was given
    // up.
    auto promise = std::make_shared<std::promise<Result>>();
    auto answered = promise->get_future();
    // The caller must not be on the main thread: it would block the loop that has to run this
    // closure, and the dialog would not appear.
    app.post([promise, show = std::move(show)]() mutable {
        show([promise](Result r) { promise->set_value(std::move(r)); });
    });
    // A dialog still open when the program quits never answers; waiting on would keep the
    // runtime, and so the program, from ending. It counts as cancelled then.
    while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // The flag is checked about every 50 ms. The empty result is a nullopt for both dialog
        // commands, which they answer as null.
        if (app.closing()) return Result{};
    }
    return answered.get();
}

std::expected<std::string, std::string> checked_path(const FileAccess& access,
                                                     const std::string& path) {
    if (!access.allowlist.allowed(path))
        return std::unexpected("Access to " + path +
                               " is not allowed: only files chosen in a file dialog can be used");
    // The allowlist accepts only paths that have a normal form, so the dereference holds. Callers
    // open this returned form, the same text that was looked up.
    return *normal_path(path);
}

}  // namespace

void register_file_commands(desktop::CommandRegistry& registry,
                            std::shared_ptr<FileAccess> access) {
    using desktop::arg;
    using desktop::Mode;
    using Answer = std::expected<Json, std::string>;
    // The parameters listed after the body are read in that order and must match the body's own
    // order. The page's key "defaultPath" fills `start`.
    registry.add(
        "plugin:dialog|open", Mode::Async,
        [access](desktop::App& app, std::optional<std::string> title, std::optional<bool> multiple,
                 std::optional<bool> directory, std::optional<Json> filters,
                 std::optional<std::string> start) -> Answer {
            platform::OpenDialogOptions o;
            auto read = read_filters(filters.value_or(Json(nullptr)));
            if (!read) return std::unexpected(read.error());
            o.title = title.value_or("");
            o.multiple = multiple.value_or(false);
            o.directory = directory.value_or(false);
            if (start && !start->empty()) o.default_path = *start;
            o.filters = std::move(*read);
            auto paths = on_main_and_wait<std::optional<std::vector<std::string>>>(
                app, [access, o](platform::OpenAnswer done) { access->dialogs.open(o, done); });
            // A cancelled dialog answers null and is not an error.
            if (!paths || paths->empty()) return Json(nullptr);
            // The paths are allowed before the answer goes out, so the page can use them as soon
            // as it has them.
            for (const auto& p : *paths) access->allowlist.allow(p);
            // With `multiple` the page gets a list even for a single file; otherwise it gets one
            // string.
            if (o.multiple) return Json(*paths);
            return Json(paths->front());
        },
        desktop::app(), arg<std::optional<std::string>>("title"),
        arg<std::optional<bool>>("multiple"), arg<std::optional<bool>>("directory"),
        arg<std::optional<Json>>("filters"), arg<std::optional<std::string>>("defaultPath"));
    registry.add(
        "plugin:dialog|save", Mode::Async,
        [access](desktop::App& app, std::optional<std::string> title, std::optional<Json> filters,
                 std::optional<std::string> start) -> Answer {
            platform::SaveDialogOptions o;
            auto read = read_filters(filters.value_or(Json(nullptr)));
            if (!read) return std::unexpected(read.error());
            o.title = title.value_or("");
            if (start && !start->empty()) o.default_path = *start;
            o.filters = std::move(*read);
            auto path = on_main_and_wait<std::optional<std::string>>(
                app, [access, o](platform::SaveAnswer done) { access->dialogs.save(o, done); });
            if (!path) return Json(nullptr);
            // The chosen file may not exist yet; allowing its path is what lets a later write
            // create it.
            access->allowlist.allow(*path);
            return Json(*path);
        },
        desktop::app(), arg<std::optional<std::string>>("title"),
        arg<std::optional<Json>>("filters"), arg<std::optional<std::string>>("defaultPath"));

    // One body serves both read commands, and both answer base64. Raw bytes that are not valid
    // UTF-8 could not travel unchanged in a JSON string.
    auto read = [access](const std::string& path) -> Answer {
        auto checked = checked_path(*access, path);
        if (!checked) return std::unexpected(checked.error());
        auto bytes = read_whole_file(*checked);
        if (!bytes) return std::unexpected(bytes.error());
        return Json(base64(*bytes));
    };
    registry.add("plugin:fs|read_file", Mode::Async, read, arg<std::string>("path"));
    registry.add("plugin:fs|read_text_file", Mode::Async, read, arg<std::string>("path"));
    registry.add(
        "plugin:fs|write_text_file", Mode::Async,
        [access](const std::string& path, const std::string& text) -> Answer {
            auto checked = checked_path(*access, path);
            if (!checked) return std::unexpected(checked.error());
            // The text replaces the whole file; nothing is appended.
            auto written = write_file_atomically(*checked, text);
            if (!written) return std::unexpected(written.error());
            return Json(nullptr);
        },
        arg<std::string>("path"), arg<std::string>("text"));
}

desktop::Facility file_access_facility(std::shared_ptr<FileAccess> access) {
    desktop::Facility f;
    f.name = "fs";
    // The closure holds a share of `access`, which therefore lives as long as the commands
    // registered through it. `install` and `shutdown` stay empty, as this facility sets up nothing
    // and leaves open dialogs to the check of `closing`.
    f.commands = [access](desktop::CommandRegistry& r) { register_file_commands(r, access); };
    return f;
}

desktop::Facility file_access_facility(platform::Dialogs& dialogs) {
    // Use the other overload when the caller needs to keep its own hold on the `FileAccess`.
    return file_access_facility(std::make_shared<FileAccess>(dialogs));
}

}  // namespace tolvane::fs
