/*
 * Runs the backup export and import commands through the desktop command layer, with a real
 * database in a temporary folder and a fake in place of the file dialogs. A test queues the
 * dialog's answer first, then calls the command, then looks at the returned JSON, the files and
 * the tables. The fake also records the options of each dialog it was asked for, which is how
 * titles, filters and default paths are checked. An empty answer stands for a cancelled dialog.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "src/db/backup/backup.hpp"
#include "src/db/backup/commands.hpp"
#include "src/platform/fake/dialogs_fake.hpp"
#include "tests/db/backup_test_support.hpp"
#include "tests/desktop/fixture.hpp"

namespace tolvane::db::backup {
namespace {

namespace fs = std::filesystem;
using desktop::Json;

// The members are in dependency order: the pool lives in dir, and the fixture uses the pool and
// the dialogs. Destruction runs backwards, so the fixture goes first. The folder callback captures
// this, so an object must stay where it was built.
struct Commands {
    test::TempDir dir;
    Pool pool = test::open_pool(dir);
    platform::fake::FakeDialogs dialogs;
    // Optional because it can only be made in the constructor body, once the builder has its state
    // and commands.
    std::optional<desktop::testing::Fixture> fixture;

    explicit Commands(lib::PolicyState policy = {}) {
        desktop::Builder builder;
        builder.manage(DbState{pool});
        builder.manage(std::move(policy));
        register_backup_commands(builder.commands(), dialogs,
                                 [this] { return std::optional<fs::path>(dir.path()); });
        fixture.emplace(std::move(builder));
    }
    desktop::Answer call(const std::string& command, Json args = Json::object()) {
        return fixture->call(command, std::move(args));
    }
};

TEST(BackupCommands, ExportShowsTheSaveDialogAndWritesTheFile) {
    Commands c;
    // Cancelling is no error: the command succeeds with null and no path.
    c.dialogs.answer_next(std::optional<std::string>());
    EXPECT_EQ(c.call("export_database").value(), Json(nullptr));

    const fs::path chosen = c.dir / "mine";
    c.dialogs.answer_next(std::optional<std::string>(chosen.string()));
    // The dialog's path has no extension, so the command adds .json and returns the path it really
    // wrote. The title arrives trimmed in the second recorded dialog.
    auto answer = c.call("export_database", {{"title", "  Sichern  "}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->get<std::string>(), chosen.string() + ".json");
    auto text = test::read_file(chosen.string() + ".json");
    EXPECT_TRUE(parse_backup_text(text).has_value());

    auto asked = c.dialogs.asked();
    ASSERT_EQ(asked.size(), 2u);
    const auto& first = std::get<platform::SaveDialogOptions>(asked[0]);
    EXPECT_EQ(first.title, "Export Tolvane backup");
    EXPECT_EQ(first.default_path,
              (c.dir / ("tolvane-backup-" + backup_date_stamp() + ".json")).string());
    ASSERT_EQ(first.filters.size(), 1u);
    EXPECT_EQ(first.filters[0].name, "Tolvane backup");
    EXPECT_EQ(first.filters[0].extensions, (std::vector<std::string>{"json"}));
    EXPECT_EQ(std::get<platform::SaveDialogOptions>(asked[1]).title, "Sichern");
}

TEST(BackupCommands, AFailedMoveLeavesTheTargetAndNoTemporaryFile) {
    Commands c;
    // A folder of its own, so that the listing at the end holds only what the export left there
    // and no database files.
    fs::create_directory(c.dir / "out");
    const fs::path target = c.dir / "out" / "taken.json";
    // A directory under the target's name makes the final move fail after the data was written
    // elsewhere.
    fs::create_directory(target);
    c.dialogs.answer_next(std::optional<std::string>(target.string()));
    auto answer = c.call("export_database");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "BACKUP_WRITE_FAILED: Is a directory");
    EXPECT_EQ(test::entries(c.dir / "out"), (std::vector<std::string>{"taken.json"}));
}

TEST(BackupCommands, ImportRestoresWhatExportWrote) {
    lib::PolicyState policy;
    policy.disable_history = true;
    Commands c(policy);
    test::run_sql(c.pool, test::kFillEveryTable);
    const fs::path file = c.dir / "b.json";
    c.dialogs.answer_next(std::optional<std::string>(file.string()));
    ASSERT_TRUE(c.call("export_database").has_value());

    // Emptied so that the counts below can tell a cancelled import from one that ran.
    test::run_sql(c.pool, "DELETE FROM snippets; DELETE FROM contacts");
    c.dialogs.answer_next(std::optional<std::string>());
    EXPECT_EQ(c.call("import_database").value(), Json(false));
    EXPECT_EQ(test::rows_of(c.pool, "SELECT COUNT(*) FROM snippets"),
              (std::vector<std::string>{"0"}));

    c.dialogs.answer_next(std::optional<std::string>(file.string()));
    // A title of blanks counts as none, so the recorded dialog shows the default.
    EXPECT_EQ(c.call("import_database", {{"title", " "}}).value(), Json(true));
    EXPECT_EQ(test::rows_of(c.pool, "SELECT COUNT(*) FROM snippets"),
              (std::vector<std::string>{"2"}));
    // The policy turns history off: restored history is gone right after.
    EXPECT_EQ(test::rows_of(c.pool, "SELECT COUNT(*) FROM generations"),
              (std::vector<std::string>{"0"}));

    auto asked = c.dialogs.asked();
    const auto& open = std::get<platform::OpenDialogOptions>(asked.back());
    EXPECT_EQ(open.title, "Import Tolvane backup");
    EXPECT_EQ(open.default_path, c.dir.path().string());
    EXPECT_FALSE(open.multiple);

    // An empty object is valid JSON, so this fails on the first required member; column 2 is the
    // closing brace.
    test::write_file(file, "{}");
    c.dialogs.answer_next(std::optional<std::string>(file.string()));
    EXPECT_EQ(c.call("import_database").error(),
              "BACKUP_INVALID: missing field `version` at line 1 column 2");
}

}  // namespace
}  // namespace tolvane::db::backup
