#pragma once
// Menus on screen: the page's menu trees rendered as GTK menus for pop-ups,
// a window's menu bar and the tray, rebuilt when a tree changes; item
// activations reach the owning page as events, predefined items act on its
// window.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/event_hub.h"
#include "shell/gtk/g_owned.h"
#include "shell/menu_commands.h"
#include "shell/resources.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkMenuShell GtkMenuShell;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace ombrel::shell::gtk {

class GtkWebWindow;

// A view that shows a menu tree for longer than a pop-up does.
class LiveMenu {
 public:
  virtual ~LiveMenu() = default;
  virtual void rebuild() = 0;
};

class GtkMenus : public std::enable_shared_from_this<GtkMenus> {
 public:
  using FindWindow = std::function<GtkWebWindow*(const std::string& label)>;
  using Labels = std::function<std::vector<std::string>()>;
  GtkMenus(std::shared_ptr<ResourceTable> resources, std::shared_ptr<EventHub> events, FindWindow find_window,
           Labels labels);
  ~GtkMenus();
  GtkMenus(const GtkMenus&) = delete;
  GtkMenus& operator=(const GtkMenus&) = delete;

  MenuViews views();

  // Fills `shell` (a menu or a menu bar) with the items of `menu`. With an
  // accelerator group, the items' keys work while the group's window has
  // the focus; without, they are only shown.
  // Shared items are shown at each place they hold, up to kMaxShownItems
  // items per view.
  static constexpr std::size_t kMaxShownItems = 2000;
  void fill(GtkMenuShell* shell, const MenuNode& menu, GtkAccelGroup* accelerators);
  // Shows `menu` until it is used or dismissed.
  std::expected<void, std::string> popup(const Call& call, const std::shared_ptr<MenuNode>& menu,
                                         std::optional<PopupPosition> at);
  std::expected<void, std::string> install(const Call& call, const std::shared_ptr<MenuNode>& menu, bool app);

  void watch(std::weak_ptr<LiveMenu> view);
  // Coalesced: the live views rebuild once the current signal is done.
  void changed();

  // Called when an item is used.
  void activated(const std::shared_ptr<MenuNode>& node, GtkWidget* item);

  const FindWindow& find_window() const { return find_window_; }

 private:
  void fill_level(GtkMenuShell* shell, const MenuNode& menu, GtkAccelGroup* accelerators, int depth,
                  std::size_t& budget);
  void rebuild_now();

  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<EventHub> events_;
  FindWindow find_window_;
  Labels labels_;
  std::vector<std::weak_ptr<LiveMenu>> live_;
  unsigned rebuild_source_ = 0;
  // Pop-ups on screen; each is destroyed once dismissed.
  std::set<GtkWidget*> popups_;
  // The menu bar of each window: its owner and handle.
  std::map<std::string, std::pair<PageRef, ResourceId>> bars_;
};

}  // namespace ombrel::shell::gtk
