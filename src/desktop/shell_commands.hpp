#pragma once
// The shell's own "plugin:" commands of its core facilities: app (name, version), window
// (the overlay's show, hide, focus, size, position, monitor, dragging) and event (listening
// is the page's own business; emit passes an event on to the pages).

#include "src/desktop/commands.hpp"
#include "src/platform/types.hpp"

namespace tolvane::desktop {

void register_shell_commands(CommandRegistry& registry);

Json size_json(platform::Size size);
Json position_json(platform::Position position);
Json monitor_json(const platform::Monitor& monitor);

}  // namespace tolvane::desktop

template <>
struct tolvane::desktop::JsonRead<tolvane::platform::Size> {
    static std::expected<platform::Size, std::string> read(const Json& v);
};

template <>
struct tolvane::desktop::JsonRead<tolvane::platform::Position> {
    static std::expected<platform::Position, std::string> read(const Json& v);
};
