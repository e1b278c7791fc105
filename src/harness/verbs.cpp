/*
 * Implements the commands a harness line can name. A verb checks its arguments, acts on the
 * session's fakes or on the app, and answers through reply. Some answer before they return; sleep,
 * press and second_instance pass the reply to a timer or a posted task, and invoke to a callback.
 * Those later tasks hold the session by reference, so it must outlive them. Where the action may
 * end the program, as in quit, menu and close_dialog, the answer is written first.
 */
#include "src/harness/verbs.hpp"

#include <chrono>
#include <memory>

#include "config/shell_context.hpp"
#include "src/hotkey/hotkey_state.hpp"
#include "src/platform/types.hpp"

namespace tolvane::harness {

namespace {

void page_loaded(Session& s, const Json&, Reply reply) {
    auto* w = s.overlay();
    if (!w) return reply(fail("no overlay window"));
    w->finish_load();
    reply(ok());
}

void events(Session& s, const Json&, Reply reply) {
    Json list = Json::array();
    // Taking the events empties the session's log, so a second call lists only newer ones.
    for (auto& e : s.take_events()) list.push_back(std::move(e));
    reply(ok(std::move(list)));
}

void window(Session& s, const Json&, Reply reply) {
    auto* w = s.overlay();
    if (!w) return reply(fail("no overlay window"));
    auto pos = w->outer_position();
    auto size = w->inner_size();
    reply(ok(Json{{"visible", w->is_visible()},
                  {"focused", w->is_focused()},
                  {"x", pos.x},
                  {"y", pos.y},
                  {"width", size.width},
                  {"height", size.height}}));
}

void sleep(Session& s, const Json& line, Reply reply) {
    auto ms = line.find("ms");
    // The sign is checked on the double, so -0.5 is refused, while the conversion below drops
    // fractions: 1.9 waits 1 ms.
    if (ms == line.end() || !ms->is_number() || ms->get<double>() < 0)
        return reply(fail("sleep needs \"ms\", a number of milliseconds"));
    s.app().runtime().after(std::chrono::milliseconds(ms->get<std::int64_t>()),
                            [reply] { reply(ok()); });
}

void quit(Session& s, const Json&, Reply reply) {
    // The answer is written and flushed before the exit is requested, so the reader still gets it.
    reply(ok());
    s.app().exit(0);
}

// The policy header the core sends with a document, so a browser can serve the page alike.
void csp(Session& s, const Json& line, Reply reply) {
    // The default covers an absent path only; a path of another type makes value() throw.
    std::string path = line.value("path", std::string("/index.html"));
    reply(ok(config::content_security_policy(s.app().context(), path)));
}

// ---- the notification area, a second launch, dialogs ----

void await_shortcut_work(Session& s, Reply reply, int polls_left);

// Null while there is no icon, so callers test the result before they use it.
platform::fake::FakeTrayIcon* tray_icon(Session& s) {
    return s.shell().tray->icon();
}

void tray_click(Session& s, const Json&, Reply reply) {
    auto* icon = tray_icon(s);
    if (!icon) return reply(fail("no tray icon"));
    icon->left_click();
    reply(ok());
}

void menu(Session& s, const Json& line, Reply reply) {
    auto* icon = tray_icon(s);
    if (!icon) return reply(fail("no tray icon"));
    auto id = line.find("id");
    if (id == line.end() || !id->is_string()) return reply(fail("menu needs \"id\", a text"));
    // Answered first: "quit" ends the program.
    reply(ok());
    icon->select(id->get<std::string>());
}

void tray(Session& s, const Json&, Reply reply) {
    auto* icon = tray_icon(s);
    // A missing icon is a valid finding here and gives a null value, whereas tray_click and menu
    // need the icon and fail.
    if (!icon) return reply(ok(nullptr));
    reply(ok(Json{{"tooltip", icon->tooltip()}, {"items", icon->item_texts()}}));
}

void second_instance(Session& s, const Json& line, Reply reply) {
    auto args = line.find("args");
    if (args == line.end() || !args->is_array())
        return reply(fail("second_instance needs \"args\", a list of texts"));
    std::vector<std::string> list;
    for (const auto& a : *args) {
        // One wrong element refuses the whole list: ["a", 1] never reaches launch.
        if (!a.is_string()) return reply(fail("second_instance needs \"args\", a list of texts"));
        list.push_back(a.get<std::string>());
    }
    if (!s.shell().single_instance->launch(std::move(list), line.value("cwd", std::string("/"))))
        return reply(fail("no instance holds the single-instance guard"));
    // After whatever the launch handed to the main thread, and the toggle's capture with it.
    s.app().post([&s, reply] { await_shortcut_work(s, reply, 2000); });
}

void dialogs(Session& s, const Json&, Reply reply) {
    Json list = Json::array();
    for (const auto& d : s.shell().dialogs->open_dialogs()) {
        // Kinds other than Error and Warning are reported as "info", so a new kind needs its own
        // branch to be told apart.
        const char* kind = d.kind == platform::MessageKind::Error     ? "error"
                           : d.kind == platform::MessageKind::Warning ? "warning"
                                                                      : "info";
        list.push_back(
            Json{{"kind", kind}, {"title", d.title}, {"message", d.message}, {"button", d.button}});
    }
    reply(ok(std::move(list)));
}

void close_dialog(Session& s, const Json&, Reply reply) {
    // Answered first: closing the fatal dialog ends the program.
    if (s.shell().dialogs->open_dialogs().empty()) return reply(fail("no dialog is open"));
    reply(ok());
    s.shell().dialogs->close_oldest();
}

void close_window(Session& s, const Json&, Reply reply) {
    auto* w = s.overlay();
    if (!w) return reply(fail("no overlay window"));
    w->request_close();
    reply(ok());
}

void opened(Session& s, const Json&, Reply reply) {
    reply(ok(s.shell().opener->opened()));
}

// ---- the shortcut, the foreground application, clipboard, keys, file dialogs, key store ----

// Answers once the press's own work has ended: the toggle's capture task let go of its flag
// and what it queued for the main thread ran before the answer.
void await_shortcut_work(Session& s, Reply reply, int polls_left) {
    // Without a HotkeyState there is no flag to wait for, so this counts as finished.
    auto* state = s.app().state<hotkey::HotkeyState>();
    if (!state || !state->toggle_busy.load()) {
        s.app().post([reply] { reply(ok()); });
        return;
    }
    // The limit comes from both callers' 2000 polls at 5 ms each, which is 10 s. Change the count,
    // the interval and this text together. Timer delays and the work between polls come on top, so
    // 10 s is the least wait before the failure.
    if (polls_left == 0) return reply(fail("the shortcut's work did not end within 10 s"));
    // Each poll arms a timer and returns instead of blocking the thread, so queued work can go on
    // between polls. The reply is copied into the next round, and polls_left falls by one: 2000
    // becomes 1999, down to the failure at 0.
    s.app().runtime().after(std::chrono::milliseconds(5), [&s, reply, polls_left] {
        await_shortcut_work(s, reply, polls_left - 1);
    });
}

void press(Session& s, const Json& line, Reply reply) {
    auto accelerator = line.find("accelerator");
    if (accelerator == line.end() || !accelerator->is_string())
        return reply(fail("press needs \"accelerator\", a text"));
    const std::string text = accelerator->get<std::string>();
    if (!s.shell().shortcuts->press(text))
        return reply(fail("the shortcut " + text + " is not registered"));
    // The press and release are queued for the main thread; look once they have run.
    s.app().post([&s, reply] { await_shortcut_work(s, reply, 2000); });
}

void foreground(Session& s, const Json& line, Reply reply) {
    auto& windows = *s.shell().windows;
    platform::fake::FakeAppWindow window;
    // With "self" true, the line's process, pid and title are not read; the window gets the
    // program's own process id.
    if (line.value("self", false)) {
        window.pid = windows.own_pid();
        windows.set_executable(*window.pid, "tolvane");
        window.title = "Tolvane";
    } else {
        auto process = line.find("process");
        if (process == line.end() || !process->is_string())
            return reply(fail("foreground needs \"process\", a text, or \"self\": true"));
        auto pid = line.find("pid");
        // Without a pid, or with null, no executable is recorded; the process name is required all
        // the same.
        if (pid != line.end() && !pid->is_null()) {
            // The parser stores non-negative whole numbers as unsigned, so 42 passes, while -1 and
            // 42.0 are refused.
            if (!pid->is_number_unsigned())
                return reply(fail("foreground's \"pid\" must be a process id"));
            window.pid = pid->get<platform::ProcessId>();
            windows.set_executable(*window.pid, process->get<std::string>());
        }
        auto title = line.find("title");
        // The title is optional, and one that is not a text is ignored rather than refused.
        if (title != line.end() && title->is_string()) window.title = title->get<std::string>();
    }
    // The window is moved from here on; work with the id. Each call adds a window, and the id kept
    // in the shell is what app_copies and pasted act on, so they follow the latest "foreground"
    // line.
    auto id = windows.add(std::move(window));
    windows.set_foreground(id);
    s.shell().foreground = id;
    reply(ok());
}

void app_copies(Session& s, const Json& line, Reply reply) {
    auto text = line.find("text");
    // "text" must be present even when it is null, so a forgotten field is not taken for a
    // deliberate null.
    if (text == line.end() || !(text->is_string() || text->is_null()))
        return reply(fail("app_copies needs \"text\", a text or null"));
    auto window = s.shell().foreground;
    if (!window) return reply(fail("no foreground application: use \"foreground\" first"));
    // null becomes nullopt, which stays distinct from an empty text.
    s.shell().windows->set_copies(
        *window, text->is_null() ? std::nullopt : std::optional(text->get<std::string>()));
    reply(ok());
}

void clipboard(Session& s, const Json&, Reply reply) {
    auto text = s.shell().clipboard->text();
    // null means the clipboard gave no text; an empty text is answered as "".
    reply(ok(text ? Json(*text) : Json(nullptr)));
}

void set_clipboard(Session& s, const Json& line, Reply reply) {
    auto text = line.find("text");
    if (text == line.end() || !text->is_string())
        return reply(fail("set_clipboard needs \"text\", a text"));
    s.shell().clipboard->set_text(text->get<std::string>());
    reply(ok());
}

void keys(Session& s, const Json&, Reply reply) {
    Json batches = Json::array();
    // Batch boundaries are kept in the answer: a batch of two records followed by a batch of one
    // gives an outer list of two lists, with two objects and one object.
    for (const auto& batch : s.shell().keyboard->batches()) {
        Json records = Json::array();
        for (const auto& key : batch) records.push_back(Json{{"vk", key.vk}, {"up", key.up}});
        batches.push_back(std::move(records));
    }
    reply(ok(std::move(batches)));
}

// The texts pasted into the foreground application so far.
void pasted(Session& s, const Json&, Reply reply) {
    auto window = s.shell().foreground;
    // Needs an earlier "foreground" line, because the pasted texts are looked up by that window's
    // id.
    if (!window) return reply(fail("no foreground application: use \"foreground\" first"));
    reply(ok(s.shell().windows->pasted(*window)));
}

void dialog(Session& s, const Json& line, Reply reply) {
    auto answer = line.find("answer");
    if (answer == line.end() || !(answer->is_string() || answer->is_null()))
        return reply(fail("dialog needs \"answer\", a path or null"));
    // A path is passed on as given, without a check that it exists; null becomes nullopt, meaning
    // no path.
    s.shell().file_dialogs->answer_next(
        answer->is_null() ? std::nullopt : std::optional(answer->get<std::string>()));
    reply(ok());
}

void credentials(Session& s, const Json& line, Reply reply) {
    auto mode = line.find("mode");
    // A missing mode, one that is not a text and an unknown name all end as nullopt, so one
    // failure message serves the three cases. A new mode needs its name added to that message too.
    auto parsed = mode != line.end() && mode->is_string()
                      ? platform::fake::credential_mode_from_name(mode->get<std::string>())
                      : std::nullopt;
    if (!parsed)
        return reply(
            fail("credentials needs \"mode\": works, refuses, unavailable, "
                 "reads_back_different or missing_entry"));
    s.shell().credentials->set_mode(*parsed);
    reply(ok());
}

// Moves the fake clock on, as if that much time passed between two presses.
void advance(Session& s, const Json& line, Reply reply) {
    auto ms = line.find("ms");
    if (ms == line.end() || !ms->is_number() || ms->get<double>() < 0)
        return reply(fail("advance needs \"ms\", a number of milliseconds"));
    // Changes the fake clock only and answers at once, unlike sleep, which waits on the app's
    // runtime. Fractions are dropped here as well.
    s.shell().clock->advance(std::chrono::milliseconds(ms->get<std::int64_t>()));
    reply(ok());
}

}  // namespace

void invoke(Session& s, const Json& line, Reply reply) {
    // On a const object, operator[] requires the key to exist. handle_line checks
    // contains("invoke") before it calls; another caller must do the same.
    const Json& name = line["invoke"];
    if (!name.is_string()) return reply(fail("\"invoke\" must be a command name"));
    desktop::Invocation call;
    call.command = name.get<std::string>();
    auto args = line.find("args");
    // Missing and null args both become an empty object. Other values, even a list or a number, go
    // on unchanged for the command to judge.
    call.args = (args == line.end() || args->is_null()) ? Json::object() : *args;
    // The caller's identity is fixed here and cannot be set from the line: the command sees the
    // overlay window with a local origin.
    call.window = "overlay";
    call.local_origin = true;
    // The callback owns a copy of the reply, so it can answer after this function has returned. A
    // failed command becomes a fail answer with its error text, and a successful one has its
    // result wrapped by ok.
    s.app().invoke(std::move(call), [reply](desktop::Answer answer) {
        if (!answer) return reply(fail(std::move(answer.error())));
        Json value = *answer;
        reply(ok(std::move(value)));
    });
}

// The table is built on the first call and then shared read-only. A new verb needs a function with
// Verb's parameters and an entry here; if two entries had the same name, the first would win.
const std::map<std::string, Verb, std::less<>>& verbs() {
    static const std::map<std::string, Verb, std::less<>> table{
        {"page_loaded", page_loaded},
        {"events", events},
        {"window", window},
        {"sleep", sleep},
        {"quit", quit},
        {"csp", csp},
        {"tray_click", tray_click},
        {"menu", menu},
        {"tray", tray},
        {"second_instance", second_instance},
        {"dialogs", dialogs},
        {"close_dialog", close_dialog},
        {"close_window", close_window},
        {"opened", opened},
        {"press", press},
        {"foreground", foreground},
        {"app_copies", app_copies},
        {"clipboard", clipboard},
        {"set_clipboard", set_clipboard},
        {"keys", keys},
        {"pasted", pasted},
        {"dialog", dialog},
        {"credentials", credentials},
        {"advance", advance},
    };
    return table;
}

}  // namespace tolvane::harness
