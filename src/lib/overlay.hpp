#pragma once
// Presenting the overlay window "overlay": showing it (and telling the page), summoning a
// fresh one, and a second launch of the program. Main thread only.

#include <string>
#include <vector>

#include "src/desktop/app.hpp"

namespace tolvane::lib {

inline constexpr const char* kOverlayLabel = "overlay";
inline constexpr const char* kOverlayShownEvent = "overlay-shown";

// Shows, restores and focuses the window, then emits "overlay-shown"; nothing without it.
void show_overlay(desktop::App& app);
// Clears `AppState` and any pending action outcome, then `show_overlay`.
void summon_overlay(desktop::App& app);
// "--toggle" among the arguments toggles like the main shortcut; anything else summons.
void on_second_instance(desktop::App& app, const std::vector<std::string>& args,
                        const std::string& working_dir);

}  // namespace tolvane::lib
