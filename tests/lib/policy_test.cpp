/*
 * Checks how the bytes of a policy file become a PolicyState and how that state is written as
 * JSON. Most tests go through load_text(), which puts the bytes in a fresh temporary directory and
 * loads them from there. Three outcomes are kept apart: a missing file sets no policy, a refused
 * value is reported while the good ones stay, and an unusable file switches to the restrictive
 * values. Some tests also capture stderr, since only certain failures are announced there.
 */
#include "src/lib/policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using tolvane::lib::load_policy;
using tolvane::lib::policy_to_json;
using tolvane::lib::PolicyState;

namespace {

// Owns its directory and removes it with everything in it. The random number in the name keeps
// test processes that run at the same time apart.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("tolvane-policy-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

fs::path write(const TempDir& dir, std::string_view bytes) {
    auto file = dir.path / "policy.json";
    // Binary mode keeps the bytes exactly as given. The temporary stream is closed at the end of
    // this statement, so the file is complete before it is loaded.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

PolicyState load_text(std::string_view bytes) {
    // Must live until load_policy() has returned. Afterwards the file is gone, and only the
    // returned state remains.
    TempDir dir;
    return load_policy(write(dir, bytes));
}

constexpr auto kRetention =
    "\"historyRetentionDays\" must be a whole number of days (1 or more) or null";

}  // namespace

TEST(Policy, MissingFileIsNoPolicy) {
    TempDir dir;
    testing::internal::CaptureStderr();
    // Neither the file nor its parent directory exists here, and that is silent: no error and
    // nothing on stderr.
    auto p = load_policy(dir.path / "Tolvane" / "policy.json");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(p.present);
    EXPECT_FALSE(p.error);
    auto j = policy_to_json(p);
    EXPECT_EQ(j.dump(), R"({"path":")" + (dir.path / "Tolvane" / "policy.json").string() +
                            R"(","present":false})");
}

TEST(Policy, PathFromProgramData) {
    EXPECT_EQ(tolvane::lib::program_data_policy_path("/x/pd"),
              fs::path("/x/pd/Tolvane/policy.json"));
    // Without a ProgramData value the path falls back to the usual Windows location.
    EXPECT_EQ(tolvane::lib::program_data_policy_path(nullptr),
              fs::path("C:\\ProgramData") / "Tolvane" / "policy.json");
}

TEST(Policy, AcceptedValues) {
    // The text starts with two UTF-8 byte-order marks, and both are skipped.
    auto p = load_text("\xEF\xBB\xBF\xEF\xBB\xBF{\"localOnly\": true}");
    EXPECT_EQ(p.local_only, true);
    EXPECT_FALSE(p.error);
    EXPECT_TRUE(p.present);

    p = load_text(R"({"historyRetentionDays": null, "allowUpdateCheck": false, "other": [1]})");
    // Two levels of optional: the outer one says that the key was given, the inner one holds the
    // number of days. An explicit null fills only the outer one, and so still appears as null in
    // the JSON form.
    ASSERT_TRUE(p.history_retention_days);
    EXPECT_FALSE(p.history_retention_days->days);
    EXPECT_EQ(p.allow_update_check, false);
    EXPECT_FALSE(p.error);
    auto j = policy_to_json(p);
    EXPECT_TRUE(j.contains("historyRetentionDays"));
    EXPECT_TRUE(j["historyRetentionDays"].is_null());

    // A number of days too large for 32 bits is capped at 4294967295 without an error.
    p = load_text(R"({"historyRetentionDays": 5000000000})");
    ASSERT_TRUE(p.history_retention_days);
    EXPECT_EQ(p.history_retention_days->days, 4294967295u);
    EXPECT_FALSE(p.error);

    p = load_text(R"({"disableHistory": false, "disableLearning": true, "localOnly": null})");
    EXPECT_EQ(p.disable_history, false);
    EXPECT_EQ(p.disable_learning, true);
    // A null switch counts as not set. The checks on true and false above compare the value,
    // whereas this one asks whether there is a value at all.
    EXPECT_FALSE(p.local_only);
}

TEST(Policy, JsonFormKeyOrder) {
    // The keys are given in a different order from the one expected below, which shows that the
    // output order is fixed and neither copied from the file nor alphabetical.
    auto p = load_text(
        R"({"disableLearning": true, "historyRetentionDays": 30, "localOnly": false, "allowUpdateCheck": true, "disableHistory": true})");
    auto j = policy_to_json(p);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"localOnly", "allowUpdateCheck", "historyRetentionDays",
                                        "disableHistory", "disableLearning", "path", "present"}));
}

TEST(Policy, RefusedValuesKeepTheGoodOnes) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Days must be written as an integer: 30.0 and 1e2 are refused although their values are
    // whole. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and is
    // refused rather than capped.
    const Case cases[] = {
        {R"({"localOnly": "true"})", "\"localOnly\" must be true or false"},
        {R"({"allowUpdateCheck": 1})", "\"allowUpdateCheck\" must be true or false"},
        {R"({"disableHistory": []})", "\"disableHistory\" must be true or false"},
        {R"({"disableLearning": {}})", "\"disableLearning\" must be true or false"},
        {R"({"historyRetentionDays": 0})", kRetention},
        {R"({"historyRetentionDays": -7})", kRetention},
        {R"({"historyRetentionDays": 30.0})", kRetention},
        {R"({"historyRetentionDays": 1e2})", kRetention},
        {R"({"historyRetentionDays": "30"})", kRetention},
        {R"({"historyRetentionDays": 18446744073709551616})", kRetention},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto p = load_text(c.text);
        auto err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(p.error) << c.text;
        EXPECT_EQ(*p.error, c.error) << c.text;
        EXPECT_FALSE(p.local_only) << c.text;
        EXPECT_FALSE(p.history_retention_days) << c.text;
        EXPECT_TRUE(err.starts_with("Administrator policy ")) << c.text;
        // The stderr line ends with the same error text that the state holds.
        EXPECT_TRUE(err.ends_with(std::string(": ") + c.error + "\n")) << err;
    }

    // Errors are joined with "; ", and the valid disableHistory beside them still takes effect.
    auto p = load_text(R"({"localOnly": 1, "historyRetentionDays": 0, "disableHistory": true})");
    EXPECT_EQ(*p.error, std::string("\"localOnly\" must be true or false; ") + kRetention);
    EXPECT_EQ(p.disable_history, true);
}

TEST(Policy, UnusableFilesFailClosed) {
    // An empty file, text after a complete object and an unfinished object. Even the second one
    // counts as wholly invalid, so updates are off although the object doesn't mention them.
    const char* invalid[] = {"", "{\"localOnly\": true} x", "{"};
    for (auto text : invalid) {
        testing::internal::CaptureStderr();
        auto p = load_text(text);
        auto err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(p.error);
        EXPECT_TRUE(p.error->starts_with("not valid JSON: ")) << *p.error;
        EXPECT_NE(p.error->find("line"), std::string::npos) << *p.error;
        EXPECT_EQ(p.local_only, true);
        EXPECT_EQ(p.allow_update_check, false);
        EXPECT_FALSE(err.empty());
    }
    // These are valid JSON but not objects, and lead to the same restrictions under a different
    // message.
    for (auto text : {"[]", "\"text\"", "null", "true"}) {
        auto p = load_text(text);
        EXPECT_EQ(p.error, "the file must contain a JSON object");
        EXPECT_EQ(p.local_only, true);
        EXPECT_EQ(p.allow_update_check, false);
        EXPECT_FALSE(p.history_retention_days);
    }
}

TEST(Policy, ReadFailuresFailClosedWithoutStderr) {
    TempDir dir;
    // A directory with the file's name exists but can't be read as a file. That makes the policy
    // present and restrictive, unlike a missing file.
    fs::create_directories(dir.path / "policy.json");
    testing::internal::CaptureStderr();
    auto p = load_policy(dir.path / "policy.json");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(p.present);
    ASSERT_TRUE(p.error);
    EXPECT_TRUE(p.error->starts_with("could not read the file: "));
    EXPECT_EQ(p.local_only, true);
    EXPECT_EQ(p.allow_update_check, false);

    // UTF-16 with a byte-order mark is not UTF-8.
    auto q = load_text(std::string("\xFF\xFE{\0}\0", 6));
    // Bytes in the wrong encoding count as a failed read, not as invalid JSON, hence this prefix.
    ASSERT_TRUE(q.error);
    EXPECT_TRUE(q.error->starts_with("could not read the file: "));
}
