/*
 * Shows native open, folder and save choosers without blocking: a call configures a chooser,
 * stores the caller's answer in a heap record and returns once the dialog is shown. The response
 * signal later brings that record back, reads the chosen paths, calls the answer and lets go of
 * the chooser. A cancelled dialog, or one that yields no path, answers with an empty optional.
 */
#include "src/platform/linux/dialogs_gtk.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <utility>

namespace tolvane::platform::linux_backend {
namespace {

// GTK's patterns are case-sensitive; "txt" should also find "NOTES.TXT".
std::string any_case_pattern(const std::string& extension) {
    // Without the dot, so that files with no extension match as well.
    if (extension == "*") return "*";
    std::string out = "*.";
    // Each letter becomes a bracket pair and other bytes pass unchanged: "mp3" gives
    // "*.[mM][pP]3". The unsigned type matters, as std::isalpha is undefined for negative values.
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            out += '[';
            out += static_cast<char>(std::tolower(c));
            out += static_cast<char>(std::toupper(c));
            out += ']';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes ownership
    }
}

// What one shown dialog needs until its response. `save` tells which of the two answers was filled
// in; the other stays empty and must not be called.
struct Pending {
    GtkFileChooserNative* dialog = nullptr;
    bool save = false;
    OpenAnswer open;
    SaveAnswer save_answer;
};

// Takes over a name allocated by GLib and frees it; null becomes an empty string.
std::string take_path(gchar* name) {
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes the record back from the signal, so it is freed on return. The handler may therefore
    // run only once for each dialog.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    const bool accepted = response == GTK_RESPONSE_ACCEPT;
    if (pending->save) {
        std::optional<std::string> path;
        if (accepted) path = take_path(gtk_file_chooser_get_filename(chooser));
        // An accepted choice without a usable filename is answered like a cancel.
        if (path && path->empty()) path.reset();
        pending->save_answer(std::move(path));
    } else {
        std::optional<std::vector<std::string>> paths;
        if (accepted) {
            std::vector<std::string> list;
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            for (GSList* it = files; it; it = it->next)
                list.push_back(take_path(static_cast<gchar*>(it->data)));
            // take_path has already freed each name, so only the list nodes remain to be freed.
            g_slist_free(files);
            if (!list.empty()) paths = std::move(list);
        }
        pending->open(std::move(paths));
    }
    // GTK does not own a native chooser as it owns its toplevel windows; this drops the reference
    // from gtk_file_chooser_native_new. It comes last because the paths are read from the chooser
    // above.
    g_object_unref(pending->dialog);
}

class GtkDialogs final : public Dialogs {
  public:
    void open(const OpenDialogOptions& options, OpenAnswer answer) override {
        const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                        nullptr, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, options.multiple);
        // Answers are given as filenames, so the choice is kept to files that have a local path.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (!options.directory) add_filters(chooser, options.filters);
        if (options.default_path) {
            std::error_code ec;
            // The error_code overload returns false instead of throwing when the path cannot be
            // examined; such a path is then handled as a file to preselect.
            if (std::filesystem::is_directory(*options.default_path, ec)) {
                gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
            } else {
                gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
            }
        }
        // Owned by the signal from here on and deleted in on_response. The fields are set by
        // position, so their order in Pending matters.
        auto* pending = new Pending{dialog, false, std::move(answer), {}};
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    void save(const SaveDialogOptions& options, SaveAnswer answer) override {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                        nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filters(chooser, options.filters);
        if (options.default_path) {
            std::filesystem::path p(*options.default_path);
            std::error_code ec;
            if (std::filesystem::is_directory(p, ec)) {
                gtk_file_chooser_set_current_folder(chooser, p.c_str());
            } else {
                // The file to save need not exist yet, so folder and name are set separately:
                // "/tmp/new.txt" opens /tmp with "new.txt" in the name field. If the parent is
                // missing, the folder is left alone and the name is still offered.
                if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
                    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                if (p.has_filename())
                    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            }
        }
        auto* pending = new Pending{dialog, true, {}, std::move(answer)};
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs() {
    return std::make_unique<GtkDialogs>();
}

}  // namespace tolvane::platform::linux_backend
