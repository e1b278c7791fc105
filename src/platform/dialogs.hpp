#pragma once
// The open and save file dialogs. Called on the main thread only; the answer comes once, on
// the main thread, when the user has chosen (nullopt: cancelled). The caller does not wait
// inside the call: the dialog runs while the event loop goes on.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "txt", "md"; "*" for any
};

struct OpenDialogOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;  // a folder to start in, or a file to preselect
};

struct SaveDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;  // a suggested name, or a folder and a name
};

using OpenAnswer = std::function<void(std::optional<std::vector<std::string>> paths)>;
using SaveAnswer = std::function<void(std::optional<std::string> path)>;

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void open(const OpenDialogOptions& options, OpenAnswer answer) = 0;
    virtual void save(const SaveDialogOptions& options, SaveAnswer answer) = 0;
};

}  // namespace tolvane::platform
