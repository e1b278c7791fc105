#include "src/harness/verbs.hpp"

#include <chrono>

#include "config/shell_context.hpp"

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
    if (ms == line.end() || !ms->is_number() || ms->get<double>() < 0)
        return reply(fail("sleep needs \"ms\", a number of milliseconds"));
    s.app().runtime().after(std::chrono::milliseconds(ms->get<std::int64_t>()),
                            [reply] { reply(ok()); });
}

void quit(Session& s, const Json&, Reply reply) {
    reply(ok());
    s.app().exit(0);
}

// The policy header the core sends with a document, so a browser can serve the page alike.
void csp(Session& s, const Json& line, Reply reply) {
    std::string path = line.value("path", std::string("/index.html"));
    reply(ok(config::content_security_policy(s.app().context(), path)));
}

// ---- the notification area, a second launch, dialogs ----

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
    if (!icon) return reply(ok(nullptr));
    reply(ok(Json{{"tooltip", icon->tooltip()}, {"items", icon->item_texts()}}));
}

void second_instance(Session& s, const Json& line, Reply reply) {
    auto args = line.find("args");
    if (args == line.end() || !args->is_array())
        return reply(fail("second_instance needs \"args\", a list of texts"));
    std::vector<std::string> list;
    for (const auto& a : *args) {
        if (!a.is_string()) return reply(fail("second_instance needs \"args\", a list of texts"));
        list.push_back(a.get<std::string>());
    }
    if (!s.shell().single_instance->launch(std::move(list), line.value("cwd", std::string("/"))))
        return reply(fail("no instance holds the single-instance guard"));
    // After whatever the launch handed to the main thread.
    s.app().post([reply] { reply(ok()); });
}

void dialogs(Session& s, const Json&, Reply reply) {
    Json list = Json::array();
    for (const auto& d : s.shell().dialogs->open_dialogs()) {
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

}  // namespace

void invoke(Session& s, const Json& line, Reply reply) {
    const Json& name = line["invoke"];
    if (!name.is_string()) return reply(fail("\"invoke\" must be a command name"));
    desktop::Invocation call;
    call.command = name.get<std::string>();
    auto args = line.find("args");
    call.args = (args == line.end() || args->is_null()) ? Json::object() : *args;
    call.window = "overlay";
    call.local_origin = true;
    s.app().invoke(std::move(call), [reply](desktop::Answer answer) {
        reply(answer ? ok(std::move(*answer)) : fail(std::move(answer.error())));
    });
}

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
    };
    return table;
}

}  // namespace tolvane::harness
