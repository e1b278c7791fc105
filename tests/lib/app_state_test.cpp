/*
 * Checks the application state and the functions that answer commands from it, called directly
 * without a desktop. The tests follow the slots for context, selected text and paste target from
 * empty to filled and back. The rest covers memory rounding, accent colours and the reading of
 * tray labels from JSON.
 */
#include "src/lib/app_state.hpp"

#include <gtest/gtest.h>

#include "src/lib/tray_labels.hpp"

using namespace tolvane::lib;
using nlohmann::json;

TEST(AppState, CommandsBeforeAnySummon) {
    AppState state;
    EXPECT_EQ(get_active_window(state),
              json::parse(R"({"app_name":"Unknown","category":"default","tone":"neutral"})"));
    EXPECT_TRUE(get_paste_target(state).is_null());
    EXPECT_TRUE(get_selected_text(state).is_null());
}

TEST(AppState, SlotsAreClearedIndependently) {
    AppState state;
    state.set_paste_target(7);
    EXPECT_EQ(get_paste_target(state), "");  // a target without a context

    AppContext ctx = default_app_context();
    ctx.app_name = "OUTLOOK";
    ctx.category = "email";
    ctx.tone = "professional";
    ctx.source = "db";
    ctx.window_title = "Inbox";
    ctx.matched = ContextMatch{"app", 3, "Outlook"};
    state.set_context(ctx);
    state.set_selected_text("hello");
    EXPECT_EQ(get_paste_target(state), "OUTLOOK");
    auto active = get_active_window(state);
    EXPECT_EQ(active["source"], "db");
    // The window title was set above but is kept out of the answer.
    EXPECT_FALSE(active.contains("window_title"));
    EXPECT_EQ(active["matched"], json::parse(R"({"kind":"app","rule_id":3,"name":"Outlook"})"));

    // Clearing the context takes the paste target with it, while the selected text stays.
    EXPECT_TRUE(clear_context(state).is_null());
    EXPECT_TRUE(get_paste_target(state).is_null());
    EXPECT_EQ(get_selected_text(state), "hello");
    EXPECT_TRUE(clear_selected_text(state).is_null());
    // Clearing an empty slot gives the same null answer, so callers needn't check first.
    EXPECT_TRUE(clear_selected_text(state).is_null());
    EXPECT_TRUE(get_selected_text(state).is_null());

    state.set_context(ctx);
    state.set_selected_text("x");
    state.set_paste_target(1);
    state.clear_app_state();
    EXPECT_FALSE(state.context());
    EXPECT_FALSE(state.selected_text());
    EXPECT_FALSE(state.paste_target());
}

TEST(AppState, MemoryRounding) {
    struct Case {
        std::uint64_t bytes;
        std::optional<double> gb;
    };
    // Sizes are divided by 1024³ and rounded to one decimal: 805306368 bytes are 0.75, which
    // becomes 0.8. Zero bytes means no answer rather than 0.0.
    for (auto c : {Case{17045651456ull, 15.9}, Case{17179869184ull, 16.0}, Case{805306368ull, 0.8},
                   Case{0, std::nullopt}}) {
        EXPECT_EQ(memory_gb_from_bytes(c.bytes), c.gb) << c.bytes;
    }
}

TEST(AppState, AccentColour) {
    // Each channel takes two lowercase digits, padded with a zero: 0, 120, 215 become 00, 78, d7.
    EXPECT_EQ(accent_hex(0, 120, 215), "#0078d7");
    EXPECT_EQ(accent_hex(255, 0, 10), "#ff000a");
}

TEST(TrayLabels, Reading) {
    // A null label counts as absent and an unknown key is ignored. Reading keeps the blanks;
    // non_blank_trimmed() removes them later.
    auto ok = read_tray_labels(json::parse(R"({"open":"  Öffnen ","settings":null,"x":5})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->open, "  Öffnen ");
    EXPECT_FALSE(ok->settings);
    EXPECT_EQ(non_blank_trimmed(ok->open), "Öffnen");
    EXPECT_FALSE(non_blank_trimmed(std::string(" \t ")));
    EXPECT_FALSE(non_blank_trimmed(std::string()));

    auto wrong = read_tray_labels(json::parse(R"({"open":5})"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "invalid type: integer `5`, expected a string");
    auto not_object = read_tray_labels(json::parse(R"("labels")"));
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error(), "invalid type: string \"labels\", expected struct TrayLabels");
}
