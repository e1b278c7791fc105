/*
 * Models the clipboard as a list of formats guarded by an open flag. Reads and writes of the
 * program's side give nothing or fail until open() has succeeded, and close() ends that session
 * but keeps the contents. The test's side goes round the flag and edits or inspects the same list
 * directly. Both sides raise one sequence number, so a change can be noticed without reading the
 * data.
 */
#include "src/platform/fake/clipboard_fake.hpp"

namespace tolvane::platform::fake {

bool FakeClipboard::open() {
    std::lock_guard lock(mutex_);
    ++attempts_;
    // An attempt that meets a refusal or an open session leaves fail_opens_ as it was. After
    // fail_opens(2), two further attempts fail, the third succeeds, and open_attempts() has grown
    // by 3.
    if (refuse_ || open_) return false;
    if (fail_opens_ > 0) {
        --fail_opens_;
        return false;
    }
    open_ = true;
    return true;
}

void FakeClipboard::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

std::vector<std::uint32_t> FakeClipboard::formats() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> out;
    if (!open_) return out;
    for (const auto& f : formats_) out.push_back(f.format);
    return out;
}

std::optional<Bytes> FakeClipboard::data(std::uint32_t format) {
    std::lock_guard lock(mutex_);
    if (!open_) return std::nullopt;
    for (const auto& f : formats_)
        if (f.format == format) return f.data;
    return std::nullopt;
}

bool FakeClipboard::empty() {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    formats_.clear();
    ++sequence_;
    // Only emptying counts as a write: emptying and then setting two formats raises writes_ by 1
    // but sequence_ by 3.
    ++writes_;
    return true;
}

bool FakeClipboard::set_data(std::uint32_t format, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    // Dropping the old entry first keeps one entry per format; a rewritten format moves to the end
    // of the list.
    std::erase_if(formats_, [&](const FakeFormat& f) { return f.format == format; });
    formats_.push_back({format, bytes});
    ++sequence_;
    return true;
}

std::uint32_t FakeClipboard::sequence() {
    std::lock_guard lock(mutex_);
    return sequence_;
}

void FakeClipboard::set_formats(std::vector<FakeFormat> formats) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
    ++sequence_;
}

void FakeClipboard::set_text(const std::string& text) {
    set_formats({{kUnicodeTextFormat, utf16le_text_bytes(text)}});
}

std::optional<std::string> FakeClipboard::text() const {
    std::lock_guard lock(mutex_);
    for (const auto& f : formats_)
        if (f.format == kUnicodeTextFormat && f.data) return text_from_utf16le(*f.data);
    return std::nullopt;
}

std::vector<FakeFormat> FakeClipboard::contents() const {
    std::lock_guard lock(mutex_);
    return formats_;
}

void FakeClipboard::fail_opens(int count) {
    std::lock_guard lock(mutex_);
    fail_opens_ = count;
}

void FakeClipboard::refuse_opens(bool always) {
    std::lock_guard lock(mutex_);
    refuse_ = always;
}

int FakeClipboard::open_attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

bool FakeClipboard::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

int FakeClipboard::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace tolvane::platform::fake
