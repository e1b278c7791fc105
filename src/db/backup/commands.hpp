// The commands "export_database" and "import_database".
// Threading: both run on the workers; the file dialog is shown on the main thread (posted
// through the application) while the worker waits for its answer.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/db/pool.hpp"
#include "src/desktop/commands.hpp"
#include "src/lib/policy.hpp"
#include "src/platform/dialogs.hpp"

namespace tolvane::db::backup {

inline constexpr std::string_view kExportDialogTitle = "Export Tolvane backup";
inline constexpr std::string_view kImportDialogTitle = "Import Tolvane backup";
inline constexpr std::string_view kBackupFilterName = "Tolvane backup";

enum class DialogForm { Save, Open };

struct DialogPrompt {
    std::string title;
    DialogForm form = DialogForm::Save;
};
// Shows the backup file dialog and waits for the choice; none when it was closed without one.
using BackupDialog = std::function<std::optional<std::filesystem::path>(const DialogPrompt&)>;
// The user's Documents folder, none when it cannot be resolved.
using DocumentsFolder = std::function<std::optional<std::filesystem::path>()>;
using PostToMain = std::function<void(std::function<void()>)>;

// The XDG documents folder (user-dirs.dirs, else ~/Documents) when it exists.
std::optional<std::filesystem::path> xdg_documents_folder();

platform::SaveDialogOptions save_dialog_options(const std::string& title,
                                                const std::optional<std::filesystem::path>& folder,
                                                const std::string& date_stamp);
platform::OpenDialogOptions open_dialog_options(const std::string& title,
                                                const std::optional<std::filesystem::path>& folder);

// The dialog through `dialogs` on the main thread; a dialog that never answers because the
// program is ending counts as closed.
BackupDialog backup_file_dialog(platform::Dialogs& dialogs, PostToMain post,
                                DocumentsFolder documents);

// The command bodies: the written path or null; true, or false when no file was chosen.
std::expected<nlohmann::json, std::string> export_database(const Pool& pool,
                                                           const BackupDialog& dialog,
                                                           const std::optional<std::string>& title);
std::expected<bool, std::string> import_database(const Pool& pool, const lib::PolicyState& policy,
                                                 const BackupDialog& dialog,
                                                 const std::optional<std::string>& title);

// `dialogs` must outlive the registry's application.
void register_backup_commands(desktop::CommandRegistry& registry, platform::Dialogs& dialogs,
                              DocumentsFolder documents = xdg_documents_folder);

}  // namespace tolvane::db::backup
