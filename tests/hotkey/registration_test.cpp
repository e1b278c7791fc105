/*
 * Tests startup registration, replacement and failure reporting of the main shortcut against a
 * fake shortcut registry and in-memory settings. The fixture's services and one HotkeyState go
 * into every call, so a test can follow a shortcut from the settings map through registration to
 * the state and the events sent to the page. A failure notice is emitted at once and also kept as
 * pending until the page is ready, which is why tests call page_loaded() after startup. Timers are
 * queued and run only when a test asks, so no test waits for real time.
 */
#include "src/hotkey/registration.hpp"

#include <gtest/gtest.h>

#include <map>

#include "src/platform/fake/shortcuts_fake.hpp"

namespace tolvane::hotkey {
namespace {

struct Registration : ::testing::Test {
    platform::fake::FakeShortcuts shortcuts;
    std::map<std::string, std::string> settings;
    bool save_fails = false;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::function<void()>> timers;
    std::vector<std::string> bindings;
    HotkeyState state;
    // The callbacks capture this and read the members above, so a test can change settings,
    // save_fails or bindings after construction and the next call sees it. An absent key is a
    // successful empty optional, not an error.
    HotkeyServices services{
        &shortcuts,
        [this](const std::string& key) -> std::expected<std::optional<std::string>, std::string> {
            auto it = settings.find(key);
            if (it == settings.end()) return std::optional<std::string>{};
            return it->second;
        },
        [this](const std::string& key,
               const std::string& value) -> std::expected<void, std::string> {
            if (save_fails) return std::unexpected("DB_ERROR: Failed to save setting: disk full");
            settings[key] = value;
            return {};
        },
        [this](const std::string& e, const nlohmann::json& p) { events.emplace_back(e, p); },
        [this](const std::string& a) { return std::ranges::count(bindings, a) > 0; },
        [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            // Checks the delay of every timer the code under test asks for, then stores the
            // callback instead of waiting 1.5 seconds.
            EXPECT_EQ(delay, std::chrono::milliseconds(1500));
            timers.push_back(std::move(fn));
        }};

    void page_loaded() {
        mark_frontend_ready(services, state);
        // Taking the whole list out first leaves timers empty, so a callback that schedules
        // another timer cannot invalidate the loop, and no timer runs twice.
        auto due = std::exchange(timers, {});
        for (auto& t : due) t();
    }
};

TEST_F(Registration, StoredShortcutHeldElsewhereFallsBackAndTellsThePageOnce) {
    settings["hotkey"] = "ctrl+alt+k";
    shortcuts.hold_elsewhere("Control+Alt+K");
    register_startup_main_hotkey(services, state);

    EXPECT_EQ(get_hotkey(state), "Control+Alt+W");
    EXPECT_TRUE(shortcuts.is_registered("Control+Alt+W"));
    EXPECT_EQ(settings["hotkey"], "Control+Alt+K");  // repaired, not replaced by the fallback
    const auto notice = nlohmann::json::parse(
        R"({"accelerator":"Control+Alt+K","error":"HOTKEY_IN_USE","fallback":"Control+Alt+W"})");
    ASSERT_EQ(events.size(), 1u);  // at once, before anyone listens
    EXPECT_EQ(events[0].second, notice);

    // Drops the immediate event, so that what is counted from here on can only come from the
    // pending notice.
    events.clear();
    flush_hotkey_failure(services, state);  // the page has not loaded: kept
    EXPECT_TRUE(events.empty());
    page_loaded();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "hotkey-registration-failed");
    EXPECT_EQ(events[0].second, notice);
    page_loaded();  // a reload finds nothing pending
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(Registration, DefaultRefusedTooLeavesNoShortcutAndANullFallback) {
    shortcuts.hold_elsewhere("Control+Alt+W");
    register_startup_main_hotkey(services, state);
    EXPECT_EQ(state.current_accelerator(), std::nullopt);
    EXPECT_EQ(get_hotkey(state), "Control+Alt+W");
    ASSERT_TRUE(state.pending_failure());
    EXPECT_EQ(state.pending_failure()->fallback, std::nullopt);
    EXPECT_EQ(shortcuts.register_calls(), 1);   // no second try of the same default
    EXPECT_FALSE(settings.contains("hotkey"));  // nothing stored, nothing written
}

TEST_F(Registration, SetHotkeySwitchesRegistrationsAndSaves) {
    register_startup_main_hotkey(services, state);
    EXPECT_EQ(set_hotkey(services, state, "ctrl+shift+f5"), "Control+Shift+F5");
    EXPECT_EQ(shortcuts.registered(), std::vector<std::string>{"Control+Shift+F5"});
    EXPECT_EQ(settings["hotkey"], "Control+Shift+F5");

    // The same again registers nothing but clears a pending notice and saves.
    state.set_pending_failure(HotkeyRegistrationFailure{"x", "HOTKEY_IN_USE", std::nullopt});
    const int calls = shortcuts.register_calls();
    // Erasing the stored value makes the last check meaningful: the key can only be back if the
    // second call saved it, even though nothing was registered.
    settings.erase("hotkey");
    EXPECT_EQ(set_hotkey(services, state, "Control+Shift+F5"), "Control+Shift+F5");
    EXPECT_EQ(shortcuts.register_calls(), calls);
    EXPECT_EQ(state.pending_failure(), std::nullopt);
    EXPECT_EQ(settings["hotkey"], "Control+Shift+F5");
}

TEST_F(Registration, SetHotkeyRefusals) {
    register_startup_main_hotkey(services, state);
    // Shift alone does not count as a modifier here; one of Ctrl, Alt or Win is needed.
    EXPECT_EQ(set_hotkey(services, state, "Shift+A").error(),
              "HOTKEY_NEEDS_MODIFIER: Ctrl, Alt, Win");
    // The bindings callback compares exact text, so the conflict for "ctrl+alt+p" is found only
    // because the accelerator is normalised to "Control+Alt+P" before the lookup.
    bindings.push_back("Control+Alt+P");
    EXPECT_EQ(set_hotkey(services, state, "ctrl+alt+p").error(), "HOTKEY_CONFLICT: Control+Alt+P");
    shortcuts.hold_elsewhere("Control+Alt+K");
    EXPECT_EQ(set_hotkey(services, state, "Control+Alt+K").error(), "HOTKEY_IN_USE");
    // The old one still works.
    EXPECT_EQ(get_hotkey(state), "Control+Alt+W");
    EXPECT_TRUE(shortcuts.is_registered("Control+Alt+W"));
}

TEST_F(Registration, FailedSaveAfterSwitchingHoldsTheOldShortcutAgain) {
    register_startup_main_hotkey(services, state);
    save_fails = true;
    EXPECT_EQ(set_hotkey(services, state, "Control+Alt+K").error(),
              "DB_ERROR: Failed to save setting: disk full");
    EXPECT_EQ(get_hotkey(state), "Control+Alt+W");
    // The list must hold exactly the old shortcut: a leftover "Control+Alt+K" would mean the new
    // registration was not released when the save failed.
    EXPECT_EQ(shortcuts.registered(), std::vector<std::string>{"Control+Alt+W"});
}

}  // namespace
}  // namespace tolvane::hotkey
