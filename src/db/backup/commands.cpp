/*
 * Runs the export and import commands, from asking the user for a file to handing the result back.
 * Each command body first calls a dialog function that posts the file dialog through the
 * application and blocks until the answer comes. A cancelled dialog ends the command early as a
 * plain result, not an error. After a choice, export reads the database, turns it into text and
 * replaces the target file, while import loads and checks the file before the database is written.
 * The registration at the end ties both bodies to the pool, the policy state and a dialog function
 * built for each call.
 */
#include "src/db/backup/commands.hpp"

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>

#include "src/db/backup/backup.hpp"
#include "src/db/open.hpp"
#include "src/db/retention.hpp"
#include "src/desktop/app.hpp"

namespace tolvane::db::backup {

namespace fs = std::filesystem;

namespace {

// The error code overload makes a path that cannot be examined count as absent instead of
// throwing. Relative paths are refused because they would depend on the working directory.
std::optional<fs::path> existing_folder(const fs::path& path) {
    std::error_code ec;
    if (path.is_absolute() && fs::is_directory(path, ec)) return path;
    return std::nullopt;
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file, with "$HOME" expanded.
std::optional<fs::path> user_dirs_documents(const fs::path& file, const std::string& home) {
    // A file that cannot be opened gives no lines, so it ends like a file without the entry.
    std::ifstream in(file);
    std::string line;
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (!line.starts_with(kKey)) continue;
        std::string value = line.substr(kKey.size());
        // The length check keeps a lone quotation mark from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Dropping the five characters of $HOME leaves the rest: with home /home/u, $HOME/Docs
        // becomes /home/u/Docs.
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        // The first matching line decides; a relative value ends the search with no result, and
        // later lines are not tried.
        if (value.empty() || value.front() != '/') return std::nullopt;
        return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> xdg_documents_folder() {
    const char* home_env = std::getenv("HOME");
    // getenv answers null for an unset variable, and a std::string must not be built from null.
    const std::string home = home_env ? home_env : "";
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else if (!home.empty()) {
        config = fs::path(home) / ".config";
    }
    if (!config.empty()) {
        if (auto dir = user_dirs_documents(config / "user-dirs.dirs", home)) {
            // An entry that names a folder which does not exist is passed over, so the search
            // still goes on to Documents in the home folder.
            if (auto found = existing_folder(*dir)) return found;
        }
    }
    if (!home.empty()) return existing_folder(fs::path(home) / "Documents");
    return std::nullopt;
}

platform::SaveDialogOptions save_dialog_options(const std::string& title,
                                                const std::optional<fs::path>& folder,
                                                const std::string& date_stamp) {
    platform::SaveDialogOptions options;
    options.title = title;
    options.filters = {{std::string(kBackupFilterName), {"json"}}};
    const std::string name = "tolvane-backup-" + date_stamp + ".json";
    // Without a folder the bare file name is proposed, which leaves the starting folder to the
    // dialog.
    options.default_path = folder ? (*folder / name).string() : name;
    return options;
}

platform::OpenDialogOptions open_dialog_options(const std::string& title,
                                                const std::optional<fs::path>& folder) {
    platform::OpenDialogOptions options;
    options.title = title;
    options.filters = {{std::string(kBackupFilterName), {"json"}}};
    if (folder) options.default_path = folder->string();
    return options;
}

BackupDialog backup_file_dialog(platform::Dialogs& dialogs, PostToMain post,
                                DocumentsFolder documents) {
    // Holds the dialogs by reference, so they must outlive the returned function. It blocks its
    // caller, so it must not run on the thread that works off the posted closures, or the dialog
    // it waits for could not be shown.
    return [&dialogs, post = std::move(post), documents = std::move(documents)](
               const DialogPrompt& prompt) -> std::optional<fs::path> {
        using Answer = std::optional<std::string>;
        // Shared because std::function needs copyable closures and a promise can only be moved;
        // the posted closure and the dialog callback both refer to this one promise.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        // Prepared afresh for every dialog: the folder and the day may have changed.
        const auto folder = documents ? documents() : std::nullopt;
        if (prompt.form == DialogForm::Save) {
            auto options = save_dialog_options(prompt.title, folder, backup_date_stamp());
            post([&dialogs, promise, options = std::move(options)] {
                dialogs.save(options, [promise](std::optional<std::string> path) {
                    promise->set_value(std::move(path));
                });
            });
        } else {
            auto options = open_dialog_options(prompt.title, folder);
            post([&dialogs, promise, options = std::move(options)] {
                dialogs.open(options, [promise](std::optional<std::vector<std::string>> paths) {
                    // Only the first path counts; a closed dialog and an empty list both become no
                    // choice.
                    if (paths && !paths->empty()) {
                        promise->set_value(std::move(paths->front()));
                    } else {
                        promise->set_value(std::nullopt);
                    }
                });
            });
        }
        Answer chosen;
        try {
            chosen = answer.get();
        } catch (const std::future_error&) {
            return std::nullopt;  // the closure was dropped with the loop
        }
        if (!chosen || chosen->empty()) return std::nullopt;
        fs::path path(*chosen);
        // A relative answer is treated like a cancelled dialog, so no file is resolved against the
        // working directory.
        if (!path.is_absolute()) return std::nullopt;
        return path;
    };
}

std::expected<nlohmann::json, std::string> export_database(
    const Pool& pool, const BackupDialog& dialog, const std::optional<std::string>& title) {
    const std::string dialog_title = dialog_title_or_default(title, kExportDialogTitle);
    const auto chosen = dialog({dialog_title, DialogForm::Save});
    if (!chosen) return nlohmann::json(nullptr);
    const fs::path target = with_backup_extension(*chosen);

    // Read after the dialog has closed, so a cancelled export costs no database read and the time
    // stamp is that of the export, not of the moment the dialog opened.
    auto backup = read_database_backup(pool, now_seconds());
    if (!backup) return std::unexpected(backup.error());
    auto text = write_backup(*backup);
    if (!text) return std::unexpected("BACKUP_WRITE_FAILED: " + text.error());
    if (auto written = write_file_replacing(target, *text); !written) {
        return std::unexpected("BACKUP_WRITE_FAILED: " + written.error());
    }
    return nlohmann::json(path_text(target));
}

std::expected<bool, std::string> import_database(const Pool& pool, const lib::PolicyState& policy,
                                                 const BackupDialog& dialog,
                                                 const std::optional<std::string>& title) {
    const std::string dialog_title = dialog_title_or_default(title, kImportDialogTitle);
    const auto chosen = dialog({dialog_title, DialogForm::Open});
    if (!chosen) return false;
    // The file is loaded in full first; a file that fails here returns its error before
    // import_backup is called, so the data stays untouched.
    auto backup = load_backup_file(*chosen);
    if (!backup) return std::unexpected(backup.error());
    if (auto ok = import_backup(pool, policy, std::move(*backup), now_millis()); !ok) {
        return std::unexpected(ok.error());
    }
    return true;
}

void register_backup_commands(desktop::CommandRegistry& registry, platform::Dialogs& dialogs,
                              DocumentsFolder documents) {
    using desktop::App;
    using desktop::app;
    using desktop::arg;
    using desktop::Mode;
    using desktop::state;

    // Copied into both handlers below, with the dialogs by reference and the folder function by
    // value. The application is also captured by reference, so the dialog function is built anew
    // inside each call.
    auto dialog_for = [&dialogs, documents](App& a) {
        return backup_file_dialog(
            dialogs, [&a](std::function<void()> fn) { a.post(std::move(fn)); }, documents);
    };

    registry.add(
        "export_database", Mode::Async,
        [dialog_for](App& a, DbState& db, const std::optional<std::string>& title) {
            return export_database(db.pool, dialog_for(a), title);
        },
        app(), state<DbState>("dbState"), arg<std::optional<std::string>>("title"));

    registry.add(
        "import_database", Mode::Async,
        [dialog_for](App& a, DbState& db, lib::PolicyState& policy,
                     const std::optional<std::string>& title) {
            return import_database(db.pool, policy, dialog_for(a), title);
        },
        app(), state<DbState>("dbState"), state<lib::PolicyState>("policy"),
        arg<std::optional<std::string>>("title"));
}

}  // namespace tolvane::db::backup
