#pragma once
// Which application is in the foreground when a shortcut fires, and its category and tone
// from its name alone. App rules and category defaults are applied later by the capture
// task through a `ResolveContext` supplied by the rules' owner. Any thread; detection only
// queries the window system.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/capture/io.hpp"
#include "src/lib/app_context.hpp"

namespace tolvane::capture {

struct ForegroundApp {
    bool is_other_process = false;
    std::optional<platform::WindowId> window;
    lib::AppContext context;
};

// Resolves a detected context against the rules and remembers the application; may change
// its category, tone, source, defaults and match. Unset: the context stays as detected.
using ResolveContext = std::function<void(lib::AppContext&)>;

lib::AppContext unknown_app_context();
std::vector<std::string> split_words(const std::string& text);
std::string classify_app_name(const std::string& name);
std::string tone_for_category(const std::string& category);
ForegroundApp detect_foreground_app(Io& io);

}  // namespace tolvane::capture
