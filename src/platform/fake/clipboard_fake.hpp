#pragma once
// An in-memory clipboard with the system's session rules: one session open at a time, a
// sequence number raised by every emptying and every format written, by us or by "another
// application" (the test). Opening can be made to fail.
//
// Threads: any thread; one mutex guards everything.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/clipboard.hpp"

namespace tolvane::platform::fake {

struct FakeFormat {
    std::uint32_t format = 0;
    std::optional<Bytes> data;  // nullopt: the format is listed but hands out nothing
    bool operator==(const FakeFormat&) const = default;
};

class FakeClipboard final : public Clipboard {
  public:
    bool open() override;
    void close() override;
    std::vector<std::uint32_t> formats() override;
    std::optional<Bytes> data(std::uint32_t format) override;
    bool empty() override;
    bool set_data(std::uint32_t format, const Bytes& bytes) override;
    std::uint32_t sequence() override;

    // Another application writes the clipboard.
    void set_formats(std::vector<FakeFormat> formats);
    void set_text(const std::string& text);
    // The clipboard's text now (format 13), nullopt without one.
    std::optional<std::string> text() const;
    std::vector<FakeFormat> contents() const;
    // The next `count` opening attempts fail; `always` keeps failing until cleared.
    void fail_opens(int count);
    void refuse_opens(bool always);
    int open_attempts() const;
    bool is_open() const;
    // How many times the program wrote (emptied) the clipboard.
    int writes() const;

  private:
    mutable std::mutex mutex_;
    std::vector<FakeFormat> formats_;
    std::uint32_t sequence_ = 1;
    bool open_ = false;
    int fail_opens_ = 0;
    bool refuse_ = false;
    int attempts_ = 0;
    int writes_ = 0;
};

}  // namespace tolvane::platform::fake
