/*
 * Runs the dialog and file commands against real files in a temporary folder, with scripted
 * dialogs in place of a user. A test queues an answer, calls the open or save command, and then
 * reads or writes through the fs commands, which accept a path only after a dialog has returned
 * it. Two further paths are covered: closing the application while a dialog is pending, and
 * calling write_file_atomically directly to see what a failed write leaves on disk.
 */
#include "src/desktop/fs/file_access.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>

#include "src/platform/fake/dialogs_fake.hpp"
#include "tests/desktop/fixture.hpp"

namespace tolvane::fs {
namespace {

using desktop::Json;
using desktop::testing::Fixture;
namespace stdfs = std::filesystem;

// Decodes the base64 text in which file contents travel inside a JSON answer. A value that is not
// a string makes get_ref throw.
std::string unbase64(const Json& v) {
    const std::string& text = v.get_ref<const std::string&>();
    // Base64 takes four characters for three bytes, so a buffer as long as the text is large
    // enough: 8 bytes arrive as 12 characters, and the buffer is then cut back to 8.
    std::string out(text.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                      text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

// A folder of its own for each test, removed with its contents at the end of the scope.
struct TempDir {
    stdfs::path path;
    TempDir() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tolvane-fs-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { stdfs::remove_all(path); }
    stdfs::path file(const std::string& name, const std::string& content) const {
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the path is returned.
        std::ofstream(path / name, std::ios::binary) << content;
        return path / name;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : stdfs::directory_iterator(path)) out.push_back(e.path().filename());
        // Directory iteration has no set order; sorting makes the list comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct FsFixture {
    // Must stay above f: members are built in order of declaration, and the initializer of f
    // already uses the dialogs. They are also destroyed after the application.
    platform::fake::FakeDialogs dialogs;
    Fixture f{[this] {
        desktop::Builder b;
        b.facility(file_access_facility(dialogs));
        return b;
    }()};
};

TEST(FileAccess, ReadsOnlyWhatAnOpenDialogReturned) {
    TempDir dir;
    // The length is given because the text holds a zero byte: 6 bytes of "héllo", the zero and the
    // x make 8, and a plain literal would stop after 6.
    auto chosen = dir.file("notes.md", std::string("h\xc3\xa9llo\0x", 8));
    auto other = dir.file("other.txt", "secret");
    FsFixture t;
    t.dialogs.answer_next(std::optional<std::string>(chosen.string()));
    auto opened = t.f.call("plugin:dialog|open",
                           {{"title", "Attach a document"},
                            {"filters", {{{"name", "Documents"}, {"extensions", {"md", "txt"}}}}},
                            {"defaultPath", dir.path.string()}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, chosen.string());
    auto asked = std::get<platform::OpenDialogOptions>(t.dialogs.asked().at(0));
    EXPECT_EQ(asked.title, "Attach a document");
    EXPECT_EQ(asked.default_path, dir.path.string());
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].extensions, (std::vector<std::string>{"md", "txt"}));

    // Both commands answer in base64, the text one included, so the zero byte arrives intact.
    for (const char* cmd : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
        auto bytes = t.f.call(cmd, {{"path", chosen.string()}});
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(unbase64(*bytes), std::string("h\xc3\xa9llo\0x", 8));
    }
    // No folder named sub exists, so the system could not open this path as written; it matches
    // only once the ".." has been folded away.
    auto same = t.f.call("plugin:fs|read_file",
                         {{"path", (dir.path / "sub" / ".." / "notes.md").string()}});
    EXPECT_TRUE(same) << "the same file, written differently";

    // The second path starts with the chosen file but folds to other.txt. A bare file name is
    // refused too, even though it is the name of the chosen file.
    for (std::string refused :
         {other.string(), (dir.path / "notes.md" / ".." / "other.txt").string(),
          std::string("notes.md"), std::string("/etc/passwd"), std::string("")}) {
        auto a = t.f.call("plugin:fs|read_file", {{"path", refused}});
        ASSERT_FALSE(a) << refused;
        EXPECT_NE(a.error().find("only files chosen in a file dialog"), std::string::npos);
    }
    // The write of an opened file is allowed as well: the user chose it.
    EXPECT_TRUE(t.f.call("plugin:fs|write_text_file", {{"path", chosen.string()}, {"text", "x"}}));
}

TEST(FileAccess, CancelledAndMultipleOpenDialogs) {
    TempDir dir;
    auto a = dir.file("a.txt", "A");
    auto b = dir.file("b.txt", "B");
    FsFixture t;
    // An empty optional stands for a cancelled dialog, which is a successful answer holding null
    // and not an error.
    t.dialogs.answer_next(std::optional<std::string>());
    auto cancelled = t.f.call("plugin:dialog|open", Json::object());
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->is_null());

    t.dialogs.answer_next(std::optional<std::vector<std::string>>({a.string(), b.string()}));
    auto both = t.f.call("plugin:dialog|open", {{"multiple", true}});
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, Json({a.string(), b.string()}));
    // Reading the second file shows that the grant covers the whole selection, not just its first
    // entry.
    EXPECT_TRUE(t.f.call("plugin:fs|read_file", {{"path", b.string()}}));

    // With no scripted answer, the dialog is cancelled.
    auto none = t.f.call("plugin:dialog|save", Json::object());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());

    auto bad = t.f.call("plugin:dialog|open", {{"filters", "txt"}});
    ASSERT_FALSE(bad);
    auto bad_type = t.f.call("plugin:dialog|open", {{"multiple", "yes"}});
    ASSERT_FALSE(bad_type);
    EXPECT_NE(bad_type.error().find("multiple"), std::string::npos) << bad_type.error();
}

// Keeps every dialog open: the user never answers.
struct OpenForever final : platform::Dialogs {
    // Atomic because the test polls it from the loop's thread while a dialog may be opened on
    // another.
    std::atomic<int> shown = 0;
    std::vector<platform::OpenAnswer> held;
    void open(const platform::OpenDialogOptions&, platform::OpenAnswer answer) override {
        // Keeping the callback leaves the request pending. It is stored before the counter goes
        // up, so whoever sees 1 can rely on it being held.
        held.push_back(std::move(answer));
        ++shown;
    }
    void save(const platform::SaveDialogOptions&, platform::SaveAnswer) override { ++shown; }
};

TEST(FileAccess, RegressionQuittingWithADialogOpenDoesNotHang) {
    OpenForever dialogs;
    desktop::Builder b;
    b.facility(file_access_facility(dialogs));
    Fixture f(std::move(b));
    // A promise can only be moved; the shared pointer makes the callback copyable and keeps the
    // promise alive for both sides.
    auto answer = std::make_shared<std::promise<desktop::Answer>>();
    f.app->invoke({"plugin:dialog|open", Json::object(), "overlay", true},
                  [answer](desktop::Answer a) { answer->set_value(std::move(a)); });
    ASSERT_TRUE(f.desktop.fake_loop().run_until([&] { return dialogs.shown == 1; }));
    // The loop has ended (quit); the application goes while the dialog is still open.
    auto gone = std::async(std::launch::async, [&] { f.app.reset(); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the program hangs waiting for the dialog";
    // Nothing here calls the held callback, so this answer must have come from taking the
    // application down.
    auto got = answer->get_future().get();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->is_null()) << "counts as cancelled";
}

TEST(FileAccess, SaveWritesThroughATempFileAndRename) {
    TempDir dir;
    auto target = dir.file("result.txt", "old");
    ::chmod(target.c_str(), 0640);
    FsFixture t;
    t.dialogs.answer_next(std::optional<std::string>(target.string()));
    // A null for filters is accepted like a key that was left out.
    auto saved = t.f.call("plugin:dialog|save",
                          {{"title", "Save"}, {"defaultPath", "result.txt"}, {"filters", nullptr}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(std::get<platform::SaveDialogOptions>(t.dialogs.asked().at(0)).default_path,
              "result.txt");
    // Notes the inode number of the old file, to be compared after the write.
    const ino_t before = stdfs::status(target).type() == stdfs::file_type::regular
                             ? [&] { struct stat st{}; ::stat(target.c_str(), &st); return st.st_ino; }()
                             : 0;
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the e would become part of \x9f.
    auto wrote = t.f.call("plugin:fs|write_text_file", {{"path", target.string()},
                                                        {"text",
                                                         "Gr\xc3\xbc\xc3\x9f"
                                                         "e\n"}});
    ASSERT_TRUE(wrote) << wrote.error();
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "Gr\xc3\xbc\xc3\x9f"
              "e\n");
    struct stat st {};
    ::stat(target.c_str(), &st);
    // The temporary file exists beside the old one before the rename, so the two cannot share an
    // inode number.
    EXPECT_NE(st.st_ino, before) << "replaced by rename, not rewritten in place";
    // The mask strips the file type bits. The new file must take over the 0640 that was set on the
    // old one.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"result.txt"})) << "no temp file left";

    auto elsewhere = (dir.path / "unchosen.txt").string();
    // The grant is for the chosen file, not its folder, and a refused write must not create the
    // file either.
    EXPECT_FALSE(t.f.call("plugin:fs|write_text_file", {{"path", elsewhere}, {"text", "x"}}));
    EXPECT_FALSE(stdfs::exists(elsewhere));
}

TEST(FileAccess, AFailedWriteLeavesNothingBehind) {
    TempDir dir;
    // A folder where the file should be: the rename fails after the temp file was written.
    stdfs::create_directory(dir.path / "taken");
    auto r = write_file_atomically(dir.path / "taken", "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"taken"}));
    // Here the parent folder does not exist, so the write fails earlier, and the error carries the
    // system's own text.
    auto missing = write_file_atomically(dir.path / "no" / "such.txt", "data");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"taken"}));
}

}  // namespace
}  // namespace tolvane::fs
