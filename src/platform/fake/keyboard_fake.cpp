/*
 * send records the batch, applies its key-ups to the held keys, then hands it to the observer on
 * the sending thread. Key-downs in a batch do not make a key held; only hold does that. Reading
 * with batches leaves the record in place, while take_batches empties it.
 */
#include "src/platform/fake/keyboard_fake.hpp"

#include <utility>

namespace tolvane::platform::fake {

bool FakeKeyboard::is_key_down(std::uint16_t vk) {
    std::lock_guard lock(mutex_);
    return held_.contains(vk);
}

void FakeKeyboard::send(const std::vector<KeyRecord>& batch) {
    std::function<void(const std::vector<KeyRecord>&)> observer;
    {
        std::lock_guard lock(mutex_);
        batches_.push_back(batch);
        for (const auto& r : batch)
            if (r.up) held_.erase(r.vk);
        // Copied so it can run after the lock is released; an observer calling back into this
        // keyboard would otherwise deadlock.
        observer = observer_;
    }
    if (observer) observer(batch);
}

void FakeKeyboard::hold(std::uint16_t vk) {
    std::lock_guard lock(mutex_);
    held_.insert(vk);
}

void FakeKeyboard::release(std::uint16_t vk) {
    std::lock_guard lock(mutex_);
    held_.erase(vk);
}

std::vector<std::vector<KeyRecord>> FakeKeyboard::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

std::vector<std::vector<KeyRecord>> FakeKeyboard::take_batches() {
    std::lock_guard lock(mutex_);
    return std::exchange(batches_, {});
}

void FakeKeyboard::on_batch(std::function<void(const std::vector<KeyRecord>&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

bool batch_sends_ctrl(const std::vector<KeyRecord>& batch, std::uint16_t key) {
    // Tracks kControl only, not the left and right codes. Ctrl down, C down matches C; Ctrl down,
    // Ctrl up, C down does not.
    bool ctrl = false;
    for (const auto& r : batch) {
        if (r.vk == vk::kControl) ctrl = !r.up;
        if (r.vk == key && !r.up && ctrl) return true;
    }
    return false;
}

}  // namespace tolvane::platform::fake
