/*
 * Delivers page messages as JSON text to the fake overlay window and checks the scripts that the
 * window records in return. A script is a receive call around one string literal, which page_reads
 * unwraps back to the message. An answer from a synchronous command is there once deliver_message
 * returns, while worker answers and events are looked at only after the fake loop has run.
 * Recorded scripts pile up within a test, so their index is the order of arrival.
 */
#include "src/desktop/bridge.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/desktop/fixture.hpp"

namespace tolvane::desktop {
namespace {

using testing::Fixture;

// The message a receive script hands to the page, read back as the page's JSON.parse would.
Json page_reads(const std::string& script) {
    const std::string head = "window.__tolvane.receive(";
    EXPECT_TRUE(script.starts_with(head)) << script;
    EXPECT_TRUE(script.ends_with(")")) << script;
    // The final 1 drops the closing parenthesis, so the literal keeps its own quotes.
    std::string literal = script.substr(head.size(), script.size() - head.size() - 1);
    // One string literal, nothing else: parse it as JSON (a subset of JavaScript's literals).
    Json text = Json::parse(literal);
    // The first parse must give a string and the second gives the message; a bare object in the
    // call would fail here.
    EXPECT_TRUE(text.is_string());
    return Json::parse(text.get<std::string>());
}

Builder with_echo() {
    Builder b;
    // Answers through the error branch, so the text comes back under "error" with ok false.
    b.commands().add(
        "echo", Mode::Sync, [](const std::string& text) -> Answer { return std::unexpected(text); },
        arg<std::string>("text"));
    b.commands().add(
        "echo_async", Mode::Async, [](const std::string& text) { return text; },
        arg<std::string>("text"));
    return b;
}

TEST(Bridge, AnswersOnlyThePageOfOurOwnOrigin) {
    Fixture f(with_echo());
    auto& w = f.overlay();
    const std::string msg = R"({"id":1,"cmd":"plugin:app|version","args":{}})";
    // Near misses of the origin: a longer host with the same beginning, another scheme, capitals,
    // and no address at all.
    for (std::string uri : {"https://evil.example/", "tolvane://app.evil/", "tolvane://apps/",
                            "http://tolvane://app/", "TOLVANE://app/", "", "about:blank"}) {
        w.deliver_message(msg, uri);
        // Without this turn of the loop, an answer that was merely posted would go unnoticed.
        f.desktop.fake_loop().run_pending();
        EXPECT_TRUE(w.scripts().empty()) << uri;
    }
    w.deliver_message(msg, "tolvane://app/settings?x=1");
    ASSERT_EQ(w.scripts().size(), 1u);
    EXPECT_EQ(page_reads(w.scripts()[0]), (Json{{"id", 1}, {"ok", true}, {"value", "1.0.0"}}));
}

TEST(Bridge, AnswersAreAsciiStringLiteralsThatThePageParses) {
    Fixture f(with_echo());
    auto& w = f.overlay();
    // U+2028 and U+2029 count as line ends in JavaScript, and a closing script tag can end an
    // inline script, so each must survive the round trip as plain data.
    const std::string nasty =
        "é \u2028 \u2029 \")</script><script>alert(1)</script> ${x} ` \\ \n ok";
    Json msg{{"id", 7}, {"cmd", "echo"}, {"args", {{"text", nasty}}}};
    w.deliver_message(msg.dump());
    ASSERT_EQ(w.scripts().size(), 1u);
    const std::string& script = w.scripts()[0];
    // The loop variable is unsigned because a signed char turns bytes from 0x80 up into negative
    // numbers, which would pass the comparison.
    for (unsigned char c : script) ASSERT_LT(c, 0x80) << script;
    EXPECT_EQ(page_reads(script), (Json{{"id", 7}, {"ok", false}, {"error", nasty}}));

    // Bytes that are not UTF-8 cannot break the encoding.
    EXPECT_NO_THROW(receive_script(answer_message(1, std::unexpected(std::string("\xff\xfe")))));
}

TEST(Bridge, AsyncAnswersAreEvaluatedOnTheMainThread) {
    Fixture f(with_echo());
    auto& w = f.overlay();
    f.desktop.fake_loop().run_pending();
    w.deliver_message(R"({"id":"a","cmd":"echo_async","args":{"text":"hi"}})");
    EXPECT_TRUE(f.desktop.fake_loop().run_until([&] { return !w.scripts().empty(); }));
    EXPECT_EQ(page_reads(w.scripts()[0]), (Json{{"id", "a"}, {"ok", true}, {"value", "hi"}}));
    EXPECT_EQ(w.off_thread_calls(), 0);
}

TEST(Bridge, MessagesWithoutACommandAreAnsweredAndUnreadableOnesDropped) {
    Fixture f(with_echo());
    auto& w = f.overlay();
    // The last text names a command but has no id, so an answer could not be matched to a call.
    for (std::string bad : {"not json", "[1,2]", R"({"cmd":"echo"})"}) w.deliver_message(bad);
    EXPECT_TRUE(w.scripts().empty());
    w.deliver_message(R"({"id":3,"cmd":5})");
    ASSERT_EQ(w.scripts().size(), 1u);
    EXPECT_EQ(page_reads(w.scripts()[0])["ok"], false);
    // Missing or null arguments read as an empty object.
    w.deliver_message(R"({"id":4,"cmd":"echo"})");
    EXPECT_EQ(page_reads(w.scripts()[1])["error"],
              "invalid args `text` for command `echo`: command echo missing required key text");
}

TEST(Bridge, EventsReachThePageFromAnyThread) {
    Fixture f;
    auto& w = f.overlay();
    std::vector<std::string> seen;
    f.app->observe_events([&](const std::string& e, const Json&) { seen.push_back(e); });
    f.desktop.fake_loop().run_pending();
    f.app->emit("overlay-shown", nullptr);
    // Joining before the loop runs fixes the order of the two events and puts the second emit on a
    // thread other than the loop's.
    std::thread([&] { f.app->emit("progress", {{"n", 1}}); }).join();
    f.desktop.fake_loop().run_pending();
    ASSERT_EQ(w.scripts().size(), 2u);
    EXPECT_EQ(page_reads(w.scripts()[0]), (Json{{"event", "overlay-shown"}, {"payload", nullptr}}));
    EXPECT_EQ(page_reads(w.scripts()[1]), (Json{{"event", "progress"}, {"payload", {{"n", 1}}}}));
    EXPECT_EQ(w.off_thread_calls(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"overlay-shown", "progress"}));
}

}  // namespace
}  // namespace tolvane::desktop
