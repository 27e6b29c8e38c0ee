/*
 * Renders MenuNode trees as GTK menus: transient pop-ups, and menu bars that are kept and rebuilt.
 * fill walks a tree under a shared item budget and a depth limit, connecting each leaf's
 * "activate" to activated(). activated() runs predefined actions on the owner window or emits a
 * menu event to it. A menu bar is a MenuBar resource registered under the installing page, with
 * bars_ remembering one per window label. Live views are held weakly and rebuilt together on an
 * idle callback after changed(); signal data holds only weak pointers, so activation after release
 * does nothing.
 */
#include "shell/gtk/menu_views.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "shell/gtk/gtk_window.h"
#include "shell/gtk/pixbuf_image.h"

namespace ombrel::shell::gtk {
namespace {

// Icons are scaled so their longer side is this many pixels.
constexpr int kIconSize = 16;

// What an item's "activate" handler needs; freed with the handler.
struct Activation {
  // Weak, so an item activated after its tree or the GtkMenus is released does nothing.
  std::weak_ptr<GtkMenus> menus;
  std::weak_ptr<MenuNode> node;
};

void on_item_activate(GtkWidget* item, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  auto menus = activation->menus.lock();
  auto node = activation->node.lock();
  if (menus && node) menus->activated(node, item);
}

// Destroy-notify for g_signal_connect_data; runs when the item is destroyed, for example when a
// rebuild clears the bar.
void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

GdkModifierType modifiers_of(const Accelerator& a) {
  int mods = 0;
  if (a.control) mods |= GDK_CONTROL_MASK;
  if (a.shift) mods |= GDK_SHIFT_MASK;
  if (a.alt) mods |= GDK_MOD1_MASK;
  if (a.super) mods |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mods);
}

GtkWidget* icon_widget(const Image& image) {
  auto pixbuf = pixbuf_of(image);
  if (!pixbuf) return nullptr;
  // A 64 x 32 image gives scale 0.25 and a 16 x 8 icon; a 1 x 100 image gives width 0.16,
  // truncated to 0 and clamped to 1.
  const double scale = static_cast<double>(kIconSize) / std::max(image.width(), image.height());
  const int width = std::max(1, static_cast<int>(image.width() * scale));
  const int height = std::max(1, static_cast<int>(image.height() * scale));
  // The GtkImage keeps its own reference to the scaled pixbuf, so the local one may drop ours on
  // return.
  auto scaled = GRef<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf.get(), width, height, GDK_INTERP_BILINEAR));
  return gtk_image_new_from_pixbuf(scaled.get());
}

// An item with its text (no mnemonics: a page's text is shown as given)
// and, for icon items, its icon before the text.
GtkWidget* labelled_item(const MenuNode& node) {
  GtkWidget* item = node.menu_kind() == MenuKind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  GtkWidget* label = gtk_accel_label_new(node.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
  // Binding the label to the item lets it show keys added to the item with
  // gtk_widget_add_accelerator.
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  if (node.menu_kind() == MenuKind::Icon && node.icon) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (GtkWidget* icon = icon_widget(*node.icon)) gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  // The key is displayed even without an accelerator group, so pop-up items show their keys too; a
  // name GDK does not know shows no key.
  if (node.accelerator) {
    const guint key = gdk_keyval_from_name(node.accelerator->key.c_str());
    if (key != GDK_KEY_VoidSymbol)
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers_of(*node.accelerator));
  }
  return item;
}

// Editing commands act on the window's web view; after the view is gone they, and Reload, do
// nothing.
void perform(PredefinedAction action, GtkWebWindow& window) {
  WebKitWebView* view = window.web_view();
  const auto edit = [view](const char* command) {
    if (view != nullptr) webkit_web_view_execute_editing_command(view, command);
  };
  switch (action) {
    case PredefinedAction::Separator:
      return;
    case PredefinedAction::Undo:
      return edit(WEBKIT_EDITING_COMMAND_UNDO);
    case PredefinedAction::Redo:
      return edit(WEBKIT_EDITING_COMMAND_REDO);
    case PredefinedAction::Cut:
      return edit(WEBKIT_EDITING_COMMAND_CUT);
    case PredefinedAction::Copy:
      return edit(WEBKIT_EDITING_COMMAND_COPY);
    case PredefinedAction::Paste:
      return edit(WEBKIT_EDITING_COMMAND_PASTE);
    case PredefinedAction::SelectAll:
      return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case PredefinedAction::Reload:
      if (view != nullptr) webkit_web_view_reload(view);
      return;
    case PredefinedAction::Minimize:
      if (window.gtk_window() != nullptr) gtk_window_iconify(window.gtk_window());
      return;
    case PredefinedAction::ShowWindow:
      if (window.gtk_window() != nullptr) {
        gtk_window_deiconify(window.gtk_window());
        gtk_window_present(window.gtk_window());
      }
      return;
  }
}

// A menu bar in one window, held by the page that installed it; it leaves
// the window when the page lets go of it.
class MenuBar final : public Resource, public LiveMenu {
 public:
  // At construction the window does not show this bar yet, so rebuild only fills it; install then
  // attaches it with its accelerators.
  MenuBar(std::weak_ptr<GtkMenus> menus, std::shared_ptr<MenuNode> menu, std::string window_label)
      : menus_(std::move(menus)), menu_(std::move(menu)), window_label_(std::move(window_label)) {
    bar_ = GRef<GtkWidget>::adopt(gtk_menu_bar_new());
    accelerators_ = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    rebuild();
  }
  // Removes the bar only if the window still shows this one; a later install may already have
  // replaced it.
  ~MenuBar() override {
    auto menus = menus_.lock();
    GtkWebWindow* window = menus ? menus->find_window()(window_label_) : nullptr;
    if (window != nullptr && window->menu_bar() == bar_.get()) window->set_menu_bar(nullptr, nullptr);
  }
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  std::string_view kind() const override { return "menu bar"; }
  GtkWidget* widget() const { return bar_.get(); }
  GtkAccelGroup* accelerators() const { return accelerators_.get(); }

  // Clears the bar, swaps a fresh accelerator group into the window when this bar is shown there,
  // then refills. set_menu_bar drops the old group from the window before the new one is stored.
  void rebuild() override {
    auto menus = menus_.lock();
    if (!menus) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar_.get()));
    // Destroying an item also frees its Activation through free_activation.
    for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    // A fresh group, so removed items leave no keys behind.
    GtkWebWindow* window = menus->find_window()(window_label_);
    auto fresh = GRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    if (window != nullptr && window->menu_bar() == bar_.get()) window->set_menu_bar(bar_.get(), fresh.get());
    accelerators_ = fresh;
    menus->fill(GTK_MENU_SHELL(bar_.get()), *menu_, accelerators_.get());
    gtk_widget_show_all(bar_.get());
  }

 private:
  std::weak_ptr<GtkMenus> menus_;
  std::shared_ptr<MenuNode> menu_;
  std::string window_label_;
  GRef<GtkWidget> bar_;
  GRef<GtkAccelGroup> accelerators_;
};

}  // namespace

GtkMenus::GtkMenus(std::shared_ptr<ResourceTable> resources, std::shared_ptr<EventHub> events, FindWindow find_window,
                   Labels labels)
    : resources_(std::move(resources)),
      events_(std::move(events)),
      find_window_(std::move(find_window)),
      labels_(std::move(labels)) {}

// The pending idle callback holds a raw `this`, so it is removed; tracked pop-ups still on screen
// are destroyed.
GtkMenus::~GtkMenus() {
  if (rebuild_source_ != 0) g_source_remove(rebuild_source_);
  for (GtkWidget* popup : popups_) gtk_widget_destroy(popup);
}

// The closures hold only a weak pointer, so they may outlive GtkMenus; then popup and install
// report that the application is ending, and changed does nothing.
MenuViews GtkMenus::views() {
  std::weak_ptr<GtkMenus> self = weak_from_this();
  return MenuViews{
      .changed =
          [self] {
            if (auto menus = self.lock()) menus->changed();
          },
      .popup = [self](const Call& call, std::shared_ptr<MenuNode> menu,
                      std::optional<PopupPosition> at) -> std::expected<void, std::string> {
        auto menus = self.lock();
        if (!menus) return std::unexpected(std::string("the application is ending"));
        return menus->popup(call, menu, at);
      },
      .install = [self](const Call& call, std::shared_ptr<MenuNode> menu,
                        bool app) -> std::expected<void, std::string> {
        auto menus = self.lock();
        if (!menus) return std::unexpected(std::string("the application is ending"));
        return menus->install(call, menu, app);
      },
  };
}

// One budget spans the whole tree, submenus included: at most kMaxShownItems items appear in one
// view.
void GtkMenus::fill(GtkMenuShell* shell, const MenuNode& menu, GtkAccelGroup* accelerators) {
  std::size_t budget = kMaxShownItems;
  fill_level(shell, menu, accelerators, 1, budget);
}

// Every entry, separators and containers included, costs one unit before it is built; once the
// budget reaches zero every level returns. Depth starts at 1, and a container at kMaxDepth is
// shown without its submenu.
void GtkMenus::fill_level(GtkMenuShell* shell, const MenuNode& menu, GtkAccelGroup* accelerators, int depth,
                          std::size_t& budget) {
  for (const auto& node : menu.items()) {
    if (budget == 0) return;
    --budget;
    GtkWidget* item = nullptr;
    if (node->menu_kind() == MenuKind::Predefined && node->action == PredefinedAction::Separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = labelled_item(*node);
      gtk_widget_set_sensitive(item, node->enabled);
      if (node->menu_kind() == MenuKind::Check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
      // Containers get no "activate" handler, so only leaf items reach activated().
      if (node->is_container()) {
        // The tree's own rules keep it shallow; this holds even if they did not.
        if (depth < MenuNode::kMaxDepth) {
          GtkWidget* submenu = gtk_menu_new();
          // The submenu shares the group so its items' keys are shown and work in that window.
          if (accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
          fill_level(GTK_MENU_SHELL(submenu), *node, accelerators, depth + 1, budget);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        }
      } else {
        if (accelerators != nullptr && node->accelerator) {
          const guint key = gdk_keyval_from_name(node->accelerator->key.c_str());
          if (key != GDK_KEY_VoidSymbol) {
            gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers_of(*node->accelerator),
                                       GTK_ACCEL_VISIBLE);
          }
        }
        // Each leaf gets its own Activation, freed with the handler.
        g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new Activation{weak_from_this(), node},
                              free_activation, GConnectFlags(0));
      }
    }
    gtk_menu_shell_append(shell, item);
  }
}

// Predefined items act on their window and emit no event.
void GtkMenus::activated(const std::shared_ptr<MenuNode>& node, GtkWidget* item) {
  GtkWebWindow* window = find_window_(node->owner.window_label);
  if (node->menu_kind() == MenuKind::Predefined) {
    if (window != nullptr) perform(node->action, *window);
    return;
  }
  // Reads the state the widget now shows and schedules a rebuild so the other views of the same
  // node follow it.
  if (node->menu_kind() == MenuKind::Check && GTK_IS_CHECK_MENU_ITEM(item)) {
    node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
    changed();
  }
  // The page that made the item is the window's page still: a navigation
  // would have released the item and its views.
  events_->emit_to_window(node->owner.window_label, kMenuEvent, Json{{"id", node->id()}, {"rid", node->rid}});
}

// Needs a realized web view to place the menu. The menu's floating reference is sunk here and
// later released by the idle callback's g_object_unref.
std::expected<void, std::string> GtkMenus::popup(const Call& call, const std::shared_ptr<MenuNode>& menu,
                                                 std::optional<PopupPosition> at) {
  GtkWebWindow* window = find_window_(call.window_label);
  if (window == nullptr || window->web_view() == nullptr) return std::unexpected(std::string("the window is gone"));
  GtkWidget* view = GTK_WIDGET(window->web_view());
  if (!gtk_widget_get_realized(view)) return std::unexpected(std::string("the window is not shown"));
  GtkWidget* popup = gtk_menu_new();
  g_object_ref_sink(popup);
  fill(GTK_MENU_SHELL(popup), *menu, nullptr);
  // Attaching to the view ties the menu to that widget's screen and lifetime.
  gtk_menu_attach_to_widget(GTK_MENU(popup), view, nullptr);
  popups_.insert(popup);
  // Destroyed after the item's own handler has run: a click dismisses the
  // menu before it activates the item.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkWidget* menu, gpointer self) {
                     auto* menus = static_cast<GtkMenus*>(self);
                     // A second "deactivate" finds the menu already erased and queues no second
                     // destroy.
                     if (menus->popups_.erase(menu) == 0) return;
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer w) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(w));
                           return G_SOURCE_REMOVE;
                         },
                         menu, g_object_unref);
                   }),
                   this);
  gtk_widget_show_all(popup);
  if (at) {
    // A 1 x 1 rectangle at the point, relative to the view's GdkWindow; fractional coordinates are
    // truncated.
    const GdkRectangle rect{static_cast<int>(at->x), static_cast<int>(at->y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), gtk_widget_get_window(view), &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
  }
  return {};
}

// With `app` set, every label from labels_() gets a bar; otherwise only the caller's window does.
// Labels with no window are skipped. Each window gets its own MenuBar over the same tree, owned by
// the caller's page. If adding a resource fails, windows handled earlier keep their new bars.
std::expected<void, std::string> GtkMenus::install(const Call& call, const std::shared_ptr<MenuNode>& menu, bool app) {
  const std::vector<std::string> targets = app ? labels_() : std::vector<std::string>{call.window_label};
  for (const auto& label : targets) {
    GtkWebWindow* window = find_window_(label);
    if (window == nullptr) continue;
    // The window's previous bar goes first, whoever installed it.
    if (auto it = bars_.find(label); it != bars_.end()) {
      (void)resources_->close(it->second.first, it->second.second);
      bars_.erase(it);
    }
    auto bar = std::make_shared<MenuBar>(weak_from_this(), menu, label);
    auto rid = resources_->add(page_of(call), bar);
    if (!rid) return std::unexpected(rid.error());
    window->set_menu_bar(bar->widget(), bar->accelerators());
    bars_[label] = {page_of(call), *rid};
    watch(bar);
  }
  return {};
}

// Expired entries are pruned on each add, so the list holds at most the live views plus the new
// one.
void GtkMenus::watch(std::weak_ptr<LiveMenu> view) {
  std::erase_if(live_, [](const auto& w) { return w.expired(); });
  live_.push_back(std::move(view));
}

// While an idle source is pending, further changes add nothing. The source is cleared before
// rebuild_now, so a change made during a rebuild schedules another.
void GtkMenus::changed() {
  if (rebuild_source_ != 0) return;
  rebuild_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* menus = static_cast<GtkMenus*>(self);
        menus->rebuild_source_ = 0;
        menus->rebuild_now();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkMenus::rebuild_now() {
  std::erase_if(live_, [](const auto& w) { return w.expired(); });
  // Iterates a copy so live_ may change during a rebuild without disturbing the loop.
  const auto views = live_;
  for (const auto& weak : views) {
    if (auto view = weak.lock()) view->rebuild();
  }
}

}  // namespace ombrel::shell::gtk
