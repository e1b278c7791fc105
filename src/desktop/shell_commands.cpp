/*
 * Gives the page its commands for app details, windows and events. Most window commands go through
 * window_command, which finds the window by label and hands it to a small body; set_size and
 * set_position are registered by hand because they take a further `value`. Windows, sizes,
 * positions and monitors are turned into JSON by the *_json functions, while the JsonRead
 * specialisations at the end read sizes and positions back by way of read_pair. The only state
 * kept here is the counter for listener ids.
 */
#include "src/desktop/shell_commands.hpp"

#include <atomic>

#include "src/desktop/app.hpp"

namespace tolvane::desktop {

namespace {

// Reads a {a, b} pair of numbers.
std::expected<std::pair<double, double>, std::string> read_pair(const Json& v, const char* a,
                                                                const char* b,
                                                                std::string_view what) {
    // Results come in the order of the keys a, b, whatever their order in the JSON; other keys are
    // ignored. For a size, {"width": 800} ends with "missing field `height`".
    if (!v.is_object()) return std::unexpected(invalid_type(v, what));
    double out[2];
    const char* keys[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        auto it = v.find(keys[i]);
        if (it == v.end()) return std::unexpected(std::string("missing field `") + keys[i] + "`");
        auto number = read_json<double>(*it);
        if (!number) return std::unexpected(number.error());
        out[i] = *number;
    }
    return std::pair{out[0], out[1]};
}

// The window a command addresses: args.label, else the calling window.
std::expected<platform::WebWindow*, std::string> target(App& app, platform::WebWindow& caller,
                                                        const std::optional<std::string>& label) {
    // A missing label means the caller itself, and a label that names no window is a fault, so a
    // successful result never holds null and callers dereference it unchecked.
    if (!label) return &caller;
    platform::WebWindow* w = app.window(*label);
    if (!w) return std::unexpected("window " + *label + " not found");
    return w;
}

using Label = std::optional<std::string>;

// Registers "plugin:window|" plus the name with the shared label lookup, so `body` runs only with
// a window that was found. It is copied into the closure because the command outlives this call.
template <typename F>
void window_command(CommandRegistry& r, const std::string& name, F body) {
    r.add(
        "plugin:window|" + name, Mode::Sync,
        [body](App& a, platform::WebWindow& caller, const Label& label) -> Answer {
            auto w = target(a, caller, label);
            if (!w) return std::unexpected(w.error());
            // The first star opens the expected, the second follows the window pointer.
            return body(**w);
        },
        app(), window(), arg<Label>("label"));
}

}  // namespace

Json size_json(platform::Size s) {
    return Json{{"width", s.width}, {"height", s.height}};
}

Json position_json(platform::Position p) {
    return Json{{"x", p.x}, {"y", p.y}};
}

// `position` and `size` describe the monitor's whole area; `workArea` repeats the same two keys
// one level down for the work area.
Json monitor_json(const platform::Monitor& m) {
    return Json{{"name", m.name},
                {"position", position_json(m.area.position)},
                {"size", size_json(m.area.size)},
                {"workArea",
                 {{"position", position_json(m.work_area.position)},
                  {"size", size_json(m.work_area.size)}}},
                {"scaleFactor", m.scale_factor}};
}

void register_shell_commands(CommandRegistry& r) {
    r.add(
        "plugin:app|name", Mode::Sync, [](App& a) { return a.context().package.product_name; },
        app());
    r.add(
        "plugin:app|version", Mode::Sync, [](App& a) { return a.context().package.version; },
        app());

    using W = platform::WebWindow;
    // The comma runs the window call first and then yields null as the answer, so commands without
    // a result still return an Answer. The next four follow the same pattern.
    window_command(r, "show", [](W& w) -> Answer { return w.show(), Json(nullptr); });
    window_command(r, "hide", [](W& w) -> Answer { return w.hide(), Json(nullptr); });
    window_command(r, "set_focus", [](W& w) -> Answer { return w.focus(), Json(nullptr); });
    window_command(r, "unminimize", [](W& w) -> Answer { return w.unminimize(), Json(nullptr); });
    window_command(r, "start_dragging",
                   [](W& w) -> Answer { return w.start_dragging(), Json(nullptr); });
    window_command(r, "is_visible", [](W& w) -> Answer { return w.is_visible(); });
    window_command(r, "is_focused", [](W& w) -> Answer { return w.is_focused(); });
    window_command(r, "is_minimized", [](W& w) -> Answer { return w.is_minimized(); });
    window_command(r, "inner_size", [](W& w) -> Answer { return size_json(w.inner_size()); });
    window_command(r, "outer_size", [](W& w) -> Answer { return size_json(w.outer_size()); });
    window_command(r, "outer_position",
                   [](W& w) -> Answer { return position_json(w.outer_position()); });
    window_command(r, "inner_position",
                   [](W& w) -> Answer { return position_json(w.outer_position()); });
    window_command(r, "scale_factor", [](W& w) -> Answer { return w.scale_factor(); });
    window_command(r, "current_monitor", [](W& w) -> Answer {
        // May hold no monitor; the page then gets null rather than a fault.
        auto m = w.current_monitor();
        return m ? monitor_json(*m) : Json(nullptr);
    });
    window_command(r, "primary_monitor", [](W& w) -> Answer {
        auto m = w.current_monitor();
        return m ? monitor_json(*m) : Json(nullptr);
    });

    // `value` is read as a platform::Size through the JsonRead specialisation below, so the page
    // sends {"width": 800, "height": 600} beside the optional label.
    r.add(
        "plugin:window|set_size", Mode::Sync,
        [](App& a, W& caller, const Label& label, platform::Size size) -> Answer {
            auto w = target(a, caller, label);
            if (!w) return std::unexpected(w.error());
            (*w)->set_size(size);
            return Json(nullptr);
        },
        app(), window(), arg<Label>("label"), arg<platform::Size>("value"));
    r.add(
        "plugin:window|set_position", Mode::Sync,
        [](App& a, W& caller, const Label& label, platform::Position position) -> Answer {
            auto w = target(a, caller, label);
            if (!w) return std::unexpected(w.error());
            (*w)->set_position(position);
            return Json(nullptr);
        },
        app(), window(), arg<Label>("label"), arg<platform::Position>("value"));

    // Listeners live in the page; the core only hands out ids.
    static std::atomic<std::uint64_t> next_listener{1};
    // fetch_add answers the value before the step, so ids run 1, 2, 3. The counter is static and
    // atomic: ids stay distinct across registries and threads in this process.
    r.add("plugin:event|listen", Mode::Sync, [] { return next_listener.fetch_add(1); });
    r.add("plugin:event|unlisten", Mode::Sync, [] {});
    r.add(
        "plugin:event|emit", Mode::Sync,
        [](App& a, const std::string& event, const std::optional<Json>& payload) {
            // An absent payload and an explicit null both read as an empty optional, and both are
            // emitted as null.
            a.emit(event, payload.value_or(nullptr));
        },
        app(), arg<std::string>("event"), arg<std::optional<Json>>("payload"));
}

}  // namespace tolvane::desktop

using tolvane::desktop::Json;

// The keys are passed in the order of Size's values, so `first` is the width and `second` the
// height. Whole numbers are accepted as well as fractions, because read_json<double> takes each
// JSON number.
std::expected<tolvane::platform::Size, std::string>
tolvane::desktop::JsonRead<tolvane::platform::Size>::read(const Json& v) {
    auto p = read_pair(v, "width", "height", "a size {width, height}");
    if (!p) return std::unexpected(p.error());
    return platform::Size{p->first, p->second};
}

// Works as for a size, with x first and y second; negative coordinates pass, as no range is
// checked.
std::expected<tolvane::platform::Position, std::string>
tolvane::desktop::JsonRead<tolvane::platform::Position>::read(const Json& v) {
    auto p = read_pair(v, "x", "y", "a position {x, y}");
    if (!p) return std::unexpected(p.error());
    return platform::Position{p->first, p->second};
}
