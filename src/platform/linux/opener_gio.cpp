// The system's default handler for an address, through GIO: no shell, no command line.

#include <gio/gio.h>

#include "src/platform/linux/shell_services_linux.hpp"

namespace tolvane::platform::linux_backend {
namespace {

class GioOpener final : public Opener {
  public:
    std::expected<void, std::string> open_url(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = error != nullptr ? error->message : "no handler";
            if (error != nullptr) g_error_free(error);
            return std::unexpected("Failed to open " + url + ": " + text);
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Opener> make_opener() {
    return std::make_unique<GioOpener>();
}

}  // namespace tolvane::platform::linux_backend
