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
    };
    return table;
}

}  // namespace tolvane::harness
