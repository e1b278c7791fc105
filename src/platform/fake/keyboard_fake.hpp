#pragma once
// A keyboard whose held keys the test sets and which records every batch the program sends,
// exactly as asked for (0xE8 included). A key-up in a batch lets go of that key. An observer
// sees each batch after it is recorded (the fake applications react to copy and paste).
//
// Threads: any thread; one mutex guards the keys and the record (the observer runs without).

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "src/platform/keyboard.hpp"

namespace tolvane::platform::fake {

class FakeKeyboard final : public Keyboard {
  public:
    bool is_key_down(std::uint16_t vk) override;
    void send(const std::vector<KeyRecord>& batch) override;

    void hold(std::uint16_t vk);
    void release(std::uint16_t vk);
    std::vector<std::vector<KeyRecord>> batches() const;
    std::vector<std::vector<KeyRecord>> take_batches();
    void on_batch(std::function<void(const std::vector<KeyRecord>&)> observer);

  private:
    mutable std::mutex mutex_;
    std::set<std::uint16_t> held_;
    std::vector<std::vector<KeyRecord>> batches_;
    std::function<void(const std::vector<KeyRecord>&)> observer_;
};

// Whether the batch holds Ctrl down followed by `key` down (a simulated Ctrl+key).
bool batch_sends_ctrl(const std::vector<KeyRecord>& batch, std::uint16_t key);

}  // namespace tolvane::platform::fake
