// A non-modal GTK message dialog: the main loop keeps running while it is open; any way of
// closing it (the button, the close box, Escape) ends in one `closed` call.

#include <gtk/gtk.h>

#include "src/platform/linux/shell_services_linux.hpp"

namespace tolvane::platform::linux_backend {
namespace {

struct Pending {
    std::function<void()> closed;
};

// Tears everything down before calling `closed`: the closure is moved out first because the record
// is deleted, and it runs last, when it no longer depends on the dialog or the record.
void on_response(GtkDialog* dialog, gint, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    // Disconnected before the destroy, so that closing the window cannot enter this handler again
    // with a record about to be freed.
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    auto closed = std::move(pending->closed);
    delete pending;
    if (closed) closed();
}

class GtkMessageDialogs final : public MessageDialogs {
  public:
    void show_message(const MessageDialogOptions& options, std::function<void()> closed) override {
        GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
        // The message goes through "%s", so a percent sign in it is not read as a format. No stock
        // buttons are made, as the caller's own label is added below.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                                   GTK_BUTTONS_NONE, "%s", options.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.button.c_str(), GTK_RESPONSE_CLOSE);
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        // The record belongs to on_response from here on, which deletes it.
        g_signal_connect(dialog, "response", G_CALLBACK(&on_response),
                         new Pending{std::move(closed)});
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }
};

}  // namespace

std::unique_ptr<MessageDialogs> make_message_dialogs() {
    return std::make_unique<GtkMessageDialogs>();
}

}  // namespace tolvane::platform::linux_backend
