#pragma once
// A message box with one button. Shown from the main thread without waiting inside the
// call: the event loop runs on while it is open, and `closed` is called once on the main
// thread when the user closes it by any means.

#include <functional>
#include <string>

namespace tolvane::platform {

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
    MessageKind kind = MessageKind::Info;
    std::string title;
    std::string message;
    std::string button;
};

class MessageDialogs {
  public:
    virtual ~MessageDialogs() = default;
    virtual void show_message(const MessageDialogOptions& options,
                              std::function<void()> closed) = 0;
};

}  // namespace tolvane::platform
