#include "src/app/program.hpp"

namespace tolvane::app {

namespace {

void on_page_load(desktop::App&, platform::WebWindow&, platform::PageLoad, const std::string&) {}

void setup_app(desktop::App&) {}

}  // namespace

void register_program(desktop::Builder& builder, const StartOptions&) {
    // States first, then the hooks: page load, the program's commands, the setup step.
    builder.on_page_load(on_page_load);
    builder.setup(setup_app);
}

}  // namespace tolvane::app
