#pragma once
// The page-core bridge. The page posts `{id, cmd, args}` as JSON text; the core answers
// `{id, ok: true, value}` or `{id, ok: false, error}` and sends events `{event, payload}`,
// each as ASCII-only JSON inside a JavaScript string literal handed to
// `window.__tolvane.receive`, so an answer is parsed by the page and never run as script.
//
// Threads: page messages arrive on the main thread; answers may come from any thread and
// are evaluated in the page on the main thread.

#include <string>
#include <string_view>

#include "src/desktop/commands.hpp"
#include "src/platform/web_window.hpp"

namespace tolvane::desktop {

// True only for a document of our own scheme's origin ("tolvane://app/...").
bool is_own_page(std::string_view page_uri);

// JSON text with every non-ASCII character escaped (invalid UTF-8 replaced).
std::string ascii_json(const Json& value);
// `window.__tolvane.receive("<the message's JSON text>")`
std::string receive_script(const Json& message);

Json answer_message(const Json& id, const Answer& answer);
Json event_message(const std::string& event, const Json& payload);

// Handles one message posted by the page of `window`.
void handle_page_message(App& app, platform::WebWindow& window, const std::string& body,
                         const std::string& page_uri);

}  // namespace tolvane::desktop
