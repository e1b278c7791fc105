#pragma once
// The shell facilities the program registers itself: the single-instance guard, autostart,
// the URL opener (with the page's link interception) and process control. Their "plugin:"
// commands run on the main thread and are short.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/desktop/app.hpp"

namespace tolvane::lib {

// What a later launch of the program found: it handed its arguments over and must end.
struct InstanceOutcome {
    std::atomic<bool> forwarded{false};
};

// Asked for by "plugin:process|restart": the program starts again once the loop has ended.
struct RestartRequest {
    RestartRequest() = default;
    RestartRequest(RestartRequest&& other) noexcept : requested(other.requested.load()) {}
    std::atomic<bool> requested{false};
};

desktop::Facility single_instance_facility(std::vector<std::string> args, std::string working_dir,
                                           std::shared_ptr<InstanceOutcome> outcome);
desktop::Facility autostart_facility();
desktop::Facility opener_facility();
desktop::Facility process_facility();

// Only these schemes reach the system's handler: http, https, mailto, tel.
bool is_openable_url(std::string_view url);

// The page's script that hands link clicks meant for a new window to the opener.
extern const char* const kLinkInterceptionScript;
// The page-load hook that installs it in our own page once it has loaded.
void install_link_interception(desktop::App& app, platform::WebWindow& window,
                               platform::PageLoad phase, const std::string& uri);

}  // namespace tolvane::lib
