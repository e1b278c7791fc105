/*
 * Pastes a text into another window and puts the old clipboard back afterwards.
 * `paste_into_window` goes first to the main thread for the window and then to the pool for
 * `paste_text`, waiting for each through a promise, so it must not run on the main thread itself.
 * A `RestoreRecord` carries the old contents to the later restoration.
 */
#include "src/capture/paste.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "src/capture/keys.hpp"

namespace tolvane::capture {

using namespace std::chrono_literals;

PasteOutcome paste_text(Io& io, platform::WindowId target, const std::string& text) {
    const auto deadline = io.clock.now() + 1s;
    while (io.windows.foreground() != target) {
        if (io.clock.now() >= deadline) {
            // Left on the clipboard so that the user can paste it by hand.
            set_clipboard_text(io, text);
            return PasteOutcome::FocusFailed;
        }
        io.clock.sleep_for(10ms);
    }
    io.clock.sleep_for(60ms);

    RestoreRecord record;
    // Both copies of the old contents have to be taken before our text replaces them.
    record.previous_text = read_clipboard_text(io);
    record.snapshot = snapshot_clipboard(io);
    set_clipboard_text(io, text);
    // Taken after our own write, so only a later write by someone else makes the number differ.
    record.sequence = io.clipboard.sequence();
    send_ctrl_key(io, platform::vk::kV);

    // The restoration outlives this call: it holds its own copy of what it needs.
    Io restore_io = io;
    auto job = [restore_io, record]() mutable { restore_clipboard_later(restore_io, record); };
    if (io.detach) {
        io.detach(std::move(job));
    } else {
        std::thread(std::move(job)).detach();
    }
    return PasteOutcome::Pasted;
}

void restore_clipboard_later(Io& io, const RestoreRecord& record) {
    // The target reads the clipboard when it handles Ctrl+V; restoring too early would paste the
    // old contents.
    io.clock.sleep_for(750ms);
    if (io.clipboard.sequence() != record.sequence) return;  // someone wrote since: theirs stays
    // The snapshot is preferred, the plain text is the fallback; with neither, the pasted text
    // stays.
    if (record.snapshot) {
        write_clipboard_formats(io, *record.snapshot);
    } else if (record.previous_text) {
        set_clipboard_text(io, *record.previous_text);
    }
}

bool restore_target_window(platform::Windows& windows, platform::WindowId target) {
    if (!windows.exists(target)) return false;
    if (windows.is_minimized(target)) windows.restore(target);
    windows.bring_to_foreground(target);
    return true;
}

std::expected<void, std::string> paste_into_window(PasteEnv& env, platform::WindowId target,
                                                   const std::string& target_name,
                                                   const std::string& text) {
    const std::string gone = "PASTE_TARGET_GONE";
    {
        auto answer = std::make_shared<std::promise<bool>>();
        auto restored = answer->get_future();
        platform::Windows& windows = env.io.windows;
        // The promise is moved into the closure so that the closure alone owns it. If the loop
        // drops the closure, the promise dies and `get` throws; a copy kept here would leave `get`
        // waiting forever.
        const bool posted =
            env.post_to_main && env.post_to_main([answer = std::move(answer), &windows, target] {
                answer->set_value(restore_target_window(windows, target));
            });
        if (!posted) return std::unexpected(gone);
        try {
            if (!restored.get()) return std::unexpected(gone);
        } catch (...) {  // dropped without an answer
            return std::unexpected(gone);
        }
    }

    const std::string focus_failed = "PASTE_FOCUS_FAILED: " + target_name;
    auto done = std::make_shared<std::promise<PasteOutcome>>();
    auto outcome_future = done->get_future();
    Io io = env.io;
    auto job = [done, io, target, text]() mutable {
        try {
            done->set_value(paste_text(io, target, text));
        } catch (...) {
            // Hands the exception to the waiting side, where it becomes the focus failure.
            done->set_exception(std::current_exception());
        }
    };
    PasteOutcome outcome;
    try {
        if (env.spawn_blocking) {
            env.spawn_blocking(std::move(job));
        } else {
            job();
        }
        outcome = outcome_future.get();
    } catch (...) {
        return std::unexpected(focus_failed);
    }
    switch (outcome) {
        case PasteOutcome::Pasted:
            return {};
        case PasteOutcome::Unsupported:
            return std::unexpected("PASTE_UNSUPPORTED");
        case PasteOutcome::FocusFailed:
            break;
    }
    return std::unexpected(focus_failed);
}

}  // namespace tolvane::capture
