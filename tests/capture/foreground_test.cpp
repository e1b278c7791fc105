/*
 * Checks how the window in front becomes an app context: its process gives a name, the name a
 * category and the category a tone. The word and category rules are tested on plain strings first,
 * then the whole detection on the fake desktop. Comparing the JSON dump also pins which fields are
 * left out when they are absent.
 */
#include "src/capture/foreground.hpp"

#include <gtest/gtest.h>

#include "tests/capture/fixture.hpp"

namespace tolvane::capture {
namespace {

TEST(ClassifyAppName, FirstListThatHitsDecides) {
    // Some entries must match a whole word and others match anywhere. "Front-Desk" splits into
    // "front" and "desk" and hits, while "Frontline" is a single word and does not; "edge" is
    // found inside "KnowledgeBase".
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Zendesk Agent Mail", "support"},  // support before e-mail
        {"Front", "support"},
        {"Front-Desk", "support"},
        {"Frontline Tools", "default"},
        {"OUTLOOK", "email"},
        {"Gmail", "email"},
        {"Slack", "chat"},
        {"Microsoft Teams", "chat"},
        {"KnowledgeBase Editor", "browser"},  // "edge"
        {"firefox-esr", "browser"},
        {"Code", "default"},
        {"", "default"},
        {"\xE2\x84\xAA"
         "ustomer",
         "support"},  // Kelvin sign lower-cases to k
    };
    for (const auto& [name, category] : rows) EXPECT_EQ(classify_app_name(name), category) << name;
}

TEST(SplitWords, LowerCasesAndSplitsAtEverythingButLettersAndDigits) {
    EXPECT_EQ(split_words("Help-Scout 2"), (std::vector<std::string>{"help", "scout", "2"}));
    // Letters outside ASCII count as letters, so the last word is not split at them.
    EXPECT_EQ(split_words("a\xE2\x80\x8B"
                          "b, Ünïcode"),  // zero-width space separates
              (std::vector<std::string>{"a", "b", "Ünïcode"}));
    EXPECT_TRUE(split_words(" -- ").empty());
}

TEST(ToneForCategory, ChatCasualMailAndSupportProfessional) {
    EXPECT_EQ(tone_for_category("chat"), "casual");
    EXPECT_EQ(tone_for_category("email"), "professional");
    EXPECT_EQ(tone_for_category("support"), "professional");
    for (auto c : {"browser", "code", "other", "default"})
        EXPECT_EQ(tone_for_category(c), "neutral");
}

TEST(DetectForegroundApp, NoWindowGivesTheUnknownContext) {
    testing::FakeIo f;
    auto app = detect_foreground_app(f.io);
    // Without a window the context carries no "source", because nothing was detected.
    EXPECT_FALSE(app.is_other_process);
    EXPECT_EQ(app.window, std::nullopt);
    EXPECT_EQ(lib::app_context_to_json(app.context).dump(),
              R"({"app_name":"Unknown","category":"default","tone":"neutral"})");
}

TEST(DetectForegroundApp, AnotherProcessIsDetectedFromItsExecutable) {
    testing::FakeIo f;
    auto w = f.app("OUTLOOK.EXE", 77);
    auto app = detect_foreground_app(f.io);
    EXPECT_TRUE(app.is_other_process);
    EXPECT_EQ(app.window, w);
    EXPECT_EQ(lib::app_context_to_json(app.context).dump(),
              R"({"app_name":"OUTLOOK","category":"email","tone":"professional","source":"auto"})");
}

// own_pid() makes the window belong to the program itself. The flag tells the caller so, while
// name and source are filled in as for any window.
TEST(DetectForegroundApp, OurOwnWindowIsNotAnotherProcessButStillNamed) {
    testing::FakeIo f;
    f.app("tolvane", f.windows.own_pid());
    auto app = detect_foreground_app(f.io);
    EXPECT_FALSE(app.is_other_process);
    EXPECT_EQ(app.context.app_name, "tolvane");
    EXPECT_EQ(app.context.source, "auto");
}

TEST(DetectForegroundApp, AProcessWithoutANameIsUnknown) {
    testing::FakeIo f;
    // Added by hand because app() would register an executable for the process.
    platform::fake::FakeAppWindow nameless;
    nameless.pid = 9;
    auto w = f.windows.add(nameless);
    f.windows.set_foreground(w);
    auto app = detect_foreground_app(f.io);
    EXPECT_TRUE(app.is_other_process);
    // The process is known to be another one even though its name is not, so the flag stays true
    // and only the context falls back.
    EXPECT_EQ(app.context, unknown_app_context());
}

}  // namespace
}  // namespace tolvane::capture
