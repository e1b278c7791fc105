#pragma once
// Hands an address to the system's default handler, without a shell. Callers check the
// scheme first. Any thread.

#include <expected>
#include <string>

namespace tolvane::platform {

class Opener {
  public:
    virtual ~Opener() = default;
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

}  // namespace tolvane::platform
