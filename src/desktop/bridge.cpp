/*
 * Carries calls from the page to `dispatch` and turns answers and events into script text for the
 * page. A message passes the origin check, then parsing, then the checks of `id` and `cmd`, and
 * only then becomes an invocation. The responder built on the way holds the message's id, so an
 * answer finds its call even when answers arrive out of order.
 */
#include "src/desktop/bridge.hpp"

#include <cstdio>

#include "src/desktop/app.hpp"

namespace tolvane::desktop {

bool is_own_page(std::string_view page_uri) {
    return page_uri.starts_with(kPageRoot);
}

std::string ascii_json(const Json& value) {
    // The `replace` handler puts U+FFFD in place of invalid UTF-8, where the default one would
    // throw.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string receive_script(const Json& message) {
    // A JSON string literal of ASCII text is also a valid JavaScript string literal.
    return "window.__tolvane.receive(" + ascii_json(Json(ascii_json(message))) + ")";
}

Json answer_message(const Json& id, const Answer& answer) {
    if (answer) return Json{{"id", id}, {"ok", true}, {"value", *answer}};
    return Json{{"id", id}, {"ok", false}, {"error", answer.error()}};
}

Json event_message(const std::string& event, const Json& payload) {
    return Json{{"event", event}, {"payload", payload}};
}

void handle_page_message(App& app, platform::WebWindow& window, const std::string& body,
                         const std::string& page_uri) {
    // Another origin (a navigation away from our page, a frame) gets no bridge at all.
    if (!is_own_page(page_uri)) {
        std::fprintf(stderr, "bridge: message from another origin dropped\n");
        return;
    }
    // With exceptions off, bad JSON gives a discarded value. A message without an id is only
    // logged, since no answer could be matched to it.
    Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("id")) {
        std::fprintf(stderr, "bridge: unreadable message dropped\n");
        return;
    }
    Json id = message["id"];
    platform::WebWindow* target = &window;
    auto respond = [&app, id, target](Answer answer) {
        std::string script = receive_script(answer_message(id, answer));
        if (app.desktop().loop().on_main_thread()) {
            target->evaluate_script(script);
        } else {
            app.post([target, script = std::move(script)] { target->evaluate_script(script); });
        }
    };
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        respond(std::unexpected(std::string("malformed message: `cmd` must be a string")));
        return;
    }
    Invocation call;
    call.command = cmd->get<std::string>();
    auto args = message.find("args");
    // Absent or null `args` count as an empty object, so optional parameters still read as empty.
    call.args = (args == message.end() || args->is_null()) ? Json::object() : *args;
    // The label comes from the receiving window, not from the message, so the page cannot choose
    // whose permissions apply.
    call.window = window.label();
    call.local_origin = true;
    dispatch(app, std::move(call), std::move(respond));
}

}  // namespace tolvane::desktop
