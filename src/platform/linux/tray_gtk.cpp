// GtkStatusIcon is deprecated in GTK 3 but is the one icon that delivers a left-click
// release, a tooltip and a menu through any XEmbed tray host.

#include "src/platform/linux/tray_gtk.hpp"

#include "src/platform/linux/pixbuf_gtk.hpp"

#include <cstring>
#include <map>
#include <string>

#include <gtk/gtk.h>

namespace tolvane::platform::linux_backend {
namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class GtkTrayIcon final : public TrayIcon {
  public:
    // Only stores the options. build() must succeed before the other methods are used, as they
    // work on the icon and items it creates.
    explicit GtkTrayIcon(TrayOptions options) : options_(std::move(options)) {}

    // Also runs after a build() that stopped halfway, hence the null checks. Handlers are
    // disconnected first, so hiding the icon cannot call back into this object.
    ~GtkTrayIcon() override {
        if (icon_ != nullptr) {
            g_signal_handlers_disconnect_by_data(icon_, this);
            gtk_status_icon_set_visible(icon_, FALSE);
            g_object_unref(icon_);
        }
        if (menu_ != nullptr) gtk_widget_destroy(menu_);
    }

    std::expected<void, std::string> build() {
        menu_ = gtk_menu_new();
        if (menu_ == nullptr) return std::unexpected(std::string("the menu could not be created"));
        g_object_ref_sink(menu_);
        for (const auto& item : options_.items) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
            if (widget == nullptr)
                return std::unexpected("the menu item " + item.id + " could not be created");
            // The widget owns this copy of the id and frees it with g_free; on_activate reads it
            // back to learn which item was chosen.
            g_object_set_data_full(G_OBJECT(widget), "tolvane-id", g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(&on_activate), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
            gtk_widget_show(widget);
            // If two items share an id, both appear in the menu, but set_item_text reaches only
            // the later one.
            items_[item.id] = widget;
        }
        GdkPixbuf* pixbuf = options_.icon ? pixbuf_from(*options_.icon) : nullptr;
        // Without an icon, or when it cannot be converted, a stock icon from the theme stands in.
        icon_ = pixbuf != nullptr ? gtk_status_icon_new_from_pixbuf(pixbuf)
                                  : gtk_status_icon_new_from_icon_name("application-x-executable");
        // The status icon holds its own reference, so ours can go.
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (icon_ == nullptr) return std::unexpected(std::string("the icon could not be created"));
        gtk_status_icon_set_name(icon_, options_.id.c_str());
        gtk_status_icon_set_title(icon_, options_.tooltip.c_str());
        gtk_status_icon_set_tooltip_text(icon_, options_.tooltip.c_str());
        // Press and release share one handler, which tells them apart by the event type.
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(&on_button), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(&on_button), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(&on_popup), this);
        gtk_status_icon_set_visible(icon_, TRUE);
        return {};
    }

    std::expected<void, std::string> set_tooltip(const std::string& text) override {
        gtk_status_icon_set_tooltip_text(icon_, text.c_str());
        return {};
    }

    // Changes the label in place, so the widget, its id and its signal connection stay as they
    // are. An unknown id is an error.
    std::expected<void, std::string> set_item_text(const std::string& item_id,
                                                   const std::string& text) override {
        auto it = items_.find(item_id);
        if (it == items_.end()) return std::unexpected("no menu item " + item_id);
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
        return {};
    }

  private:
    // GDK sends the ordinary presses as well as the double one. A double click therefore arrives
    // as Click down, Click up, Click down, DoubleClick down, Click up, and a consumer must not
    // expect DoubleClick to replace the clicks. A triple press is reported as DoubleClick too.
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkTrayIcon*>(data);
        TrayIconEvent e;
        e.kind = event->type == GDK_2BUTTON_PRESS   ? TrayEventKind::DoubleClick
                 : event->type == GDK_3BUTTON_PRESS ? TrayEventKind::DoubleClick
                                                    : TrayEventKind::Click;
        // Any button other than 1 and 3 counts as Middle, including extra side buttons.
        e.button = event->button == 1   ? MouseButton::Left
                   : event->button == 3 ? MouseButton::Right
                                        : MouseButton::Middle;
        e.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
        // The callback runs for every button, before the return value decides whether GTK goes on
        // with its own handling.
        if (self->options_.on_icon_event) self->options_.on_icon_event(e);
        // Left clicks stay ours: the menu opens on the right button only.
        return e.button == MouseButton::Left && !self->options_.menu_on_left_click;
    }

    static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
        auto* self = static_cast<GtkTrayIcon*>(data);
        // The positioning function places the menu at the icon; button and time come from the
        // signal, so GTK can tie the menu to the click that opened it.
        gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                       button, time);
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<GtkTrayIcon*>(data);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tolvane-id"));
        if (id != nullptr && self->options_.on_menu_event) self->options_.on_menu_event(id);
    }

    TrayOptions options_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
    // Borrowed pointers: the widgets belong to menu_.
    std::map<std::string, GtkWidget*> items_;
};

class GtkTrayHost final : public TrayHost {
  public:
    std::expected<std::unique_ptr<TrayIcon>, std::string> create(TrayOptions options) override {
        // Checked before any widget is made, since GTK widgets need a display.
        if (gdk_display_get_default() == nullptr)
            return std::unexpected(std::string("no display for the notification area"));
        auto icon = std::make_unique<GtkTrayIcon>(std::move(options));
        // On failure the unique_ptr destroys the partly built icon along with whatever menu it
        // already had.
        if (auto built = icon->build(); !built) return std::unexpected(built.error());
        return icon;
    }
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::unique_ptr<TrayHost> make_tray_host() {
    return std::make_unique<GtkTrayHost>();
}

}  // namespace tolvane::platform::linux_backend
