/*
 * Turns each input line into an answer line on standard output. handle_line parses the text, wraps
 * write_line in a Reply, and hands both to invoke or to a verb from the table. Between lines, the
 * observer set by attach collects events until take_events drains them. attach must come before a
 * line that uses app(), because app_ is null until then.
 */
#include "src/harness/session.hpp"

#include <atomic>
#include <cstdio>
#include <memory>

#include "src/harness/verbs.hpp"

namespace tolvane::harness {

Json ok(Json value) {
    return Json{{"ok", true}, {"value", std::move(value)}};
}
Json ok() {
    return Json{{"ok", true}};
}
Json fail(std::string error) {
    return Json{{"ok", false}, {"error", std::move(error)}};
}

lib::ShellServices FakeShell::services() const {
    lib::ShellServices s;
    s.tray = tray;
    s.single_instance = single_instance;
    s.autostart = autostart;
    s.opener = opener;
    s.dialogs = dialogs;
    s.process = process;
    s.system_info = system_info;
    s.file_dialogs = file_dialogs;
    s.clipboard = clipboard;
    s.keyboard = keyboard;
    s.windows = windows;
    s.shortcuts = shortcuts;
    s.clock = clock;
    s.credentials = credentials;
    return s;
}

Session::Session(platform::fake::FakeDesktop& desktop) : desktop_(desktop) {
    // FakeShell leaves this pointer null, since the fake needs the desktop's loop.
    shell_.shortcuts = std::make_shared<platform::fake::FakeShortcuts>(&desktop.loop());
    // The foreground application answers the simulated copy and paste.
    shell_.windows->connect(*shell_.keyboard, *shell_.clipboard);
}

void Session::attach(desktop::App& app) {
    app_ = &app;
    // The observer captures this, so the session must outlive the app's last event.
    app.observe_events([this](const std::string& event, const Json& payload) {
        std::lock_guard lock(events_mutex_);
        events_.push_back(Json{{"event", event}, {"payload", payload}});
    });
}

platform::fake::FakeWindow* Session::overlay() const {
    return desktop_.window("overlay");
}

std::vector<Json> Session::take_events() {
    std::lock_guard lock(events_mutex_);
    std::vector<Json> out;
    out.swap(events_);
    return out;
}

void Session::write_line(const Json& answer) {
    // The replace handler turns invalid UTF-8 into a substitute character; the default handler
    // would throw.
    std::string text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(out_mutex_);
    // Text, newline and flush share one lock, so answers from two threads cannot interleave.
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Session::handle_line(const std::string& line, std::function<void()> done) {
    // Shared, because copies of a Reply must agree on whether the line was answered.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply reply = [this, answered, done = std::move(done)](Json answer) {
        if (answered->exchange(true)) return;
        write_line(answer);
        if (done) done();
    };
    // With exceptions off, bad JSON comes back as a discarded value.
    Json input = Json::parse(line, nullptr, false);
    if (input.is_discarded() || !input.is_object())
        return reply(fail("unreadable line: a JSON object is expected"));
    if (input.contains("invoke")) return invoke(*this, input, reply);
    auto verb = input.find("do");
    if (verb == input.end() || !verb->is_string())
        return reply(fail("a line needs \"invoke\" or \"do\""));
    const auto& table = verbs();
    auto it = table.find(verb->get<std::string>());
    if (it == table.end()) return reply(fail("unknown verb " + verb->get<std::string>()));
    it->second(*this, input, reply);
}

}  // namespace tolvane::harness
