// The tray commands over a recording stand-in of the desktop's tray: ids are
// unique per page, handles are the page's own, arguments are checked, and the
// options of other platforms are accepted without effect.
#include "shell/tray_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ombrel::shell {
namespace {

// Keeps the state it was made with, or last given through update, so a test can read back through
// state() what the commands wrote.
class RecordedTray final : public TrayIcon {
 public:
  explicit RecordedTray(TrayState state) : state_(std::move(state)) {}
  const TrayState& state() const override { return state_; }
  void update(TrayState state) override { state_ = std::move(state); }

 private:
  TrayState state_;
};

// Wires the tray commands to a fresh resource table, with a factory that makes a RecordedTray or
// fails while host is false, so each test starts with no icons and no handles.
struct Pages {
  std::shared_ptr<ResourceTable> table = std::make_shared<ResourceTable>();
  CommandTable commands;
  bool host = true;  // whether the desktop runs a tray
  Pages() {
    add_tray_commands(commands, table,
                      [this](const Call&, TrayState state) -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
                        // Test 204 expects this text with the command's "plugin:tray|new: "
                        // prefix, so the handler passes a factory error on with that prefix added.
                        if (!host) return std::unexpected(std::string("no system tray is available"));
                        return std::make_shared<RecordedTray>(std::move(state));
                      });
  }
  // Runs the handler for the "tray" plugin as a call from window "main" on the given page (1
  // unless named). The answer is read only if the handler called back before returning; otherwise
  // the result is the "no answer" error.
  std::expected<Json, std::string> call(const std::string& command, const Json& args, std::uint64_t page = 1) {
    std::optional<std::expected<Json, std::string>> answer;
    const Handler* handler = commands.find("tray", command);
    EXPECT_NE(handler, nullptr) << command;
    if (handler == nullptr) return std::unexpected(std::string("no handler"));
    (*handler)(Call{"plugin:tray|" + command, "main", nullptr, page}, args,
               [&](std::expected<Json, std::string> a) { answer = std::move(a); });
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
  const TrayState& state(const Json& rid) {
    // value() throws if the handle is gone or is not a tray icon of page ("main", 1), so this is
    // only for icons the test knows exist.
    return table->get<TrayIcon>(PageRef{"main", 1}, rid.get<ResourceId>()).value()->state();
  }
};

TEST(Tray, MakesFindsChangesAndRemovesThePagesIcons) {
  Pages p;
  // The image goes into the same page's table, so its handle can be passed as the icon argument of
  // new.
  const auto image = p.table->add(PageRef{"main", 1}, Image::make(1, 1, {1, 2, 3, 4}).value()).value();
  const auto made =
      p.call("new", {{"id", "portfolio"}, {"tooltip", "3 holdings"}, {"title", "Ombrel"}, {"icon", image}});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->at("id"), "portfolio");
  const Json rid = made->at("rid");
  EXPECT_EQ(p.state(rid).tooltip, "3 holdings");
  EXPECT_EQ(p.state(rid).icon->rgba(), (std::vector<std::uint8_t>{1, 2, 3, 4}));

  // get_by_id answers with the same object new did, id and rid together.
  EXPECT_EQ(p.call("get_by_id", {{"id", "portfolio"}}).value(), *made);
  // Ids are looked up per page: page 2 finds nothing under the id page 1 used.
  EXPECT_EQ(p.call("get_by_id", {{"id", "portfolio"}}, 2).value(), Json(nullptr)) << "another page has none";
  EXPECT_EQ(p.call("new", {{"id", "portfolio"}}).error(),
            "plugin:tray|new: the page has a tray icon with id `portfolio` already");

  ASSERT_TRUE(p.call("set_tooltip", {{"rid", rid}, {"tooltip", "4 holdings"}}).has_value());
  // A null title clears the title, as the null icon at 153 clears the icon.
  ASSERT_TRUE(p.call("set_title", {{"rid", rid}, {"title", nullptr}}).has_value());
  ASSERT_TRUE(p.call("set_visible", {{"rid", rid}, {"visible", false}}).has_value());
  ASSERT_TRUE(p.call("set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", false}}).has_value());
  ASSERT_TRUE(p.call("set_icon", {{"rid", rid}, {"icon", nullptr}}).has_value());
  EXPECT_EQ(p.state(rid).tooltip, "4 holdings");
  EXPECT_EQ(p.state(rid).title, std::nullopt);
  EXPECT_FALSE(p.state(rid).visible);
  EXPECT_FALSE(p.state(rid).menu_on_left_click);
  EXPECT_EQ(p.state(rid).icon, nullptr);

  // Other platforms' options: accepted, nothing changes.
  ASSERT_TRUE(p.call("set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}).has_value());
  // This command takes no rid and is accepted without touching any icon.
  ASSERT_TRUE(p.call("set_temp_dir_path", {{"path", "/etc"}}).has_value());
  ASSERT_TRUE(p.call("set_icon_with_as_template", {{"rid", rid}, {"icon", image}, {"asTemplate", true}}).has_value());
  // The icon was cleared at 153, so a non-null icon here shows set_icon_with_as_template still
  // sets the icon while ignoring asTemplate.
  EXPECT_NE(p.state(rid).icon, nullptr);

  ASSERT_TRUE(p.call("remove_by_id", {{"id", "portfolio"}}).has_value());
  EXPECT_EQ(p.call("get_by_id", {{"id", "portfolio"}}).value(), Json(nullptr));
  // Removing by id also drops the handle from the table, so the old rid then fails as an unknown
  // resource, printed with rid.dump().
  EXPECT_EQ(p.call("set_tooltip", {{"rid", rid}, {"tooltip", "x"}}).error(),
            "plugin:tray|set_tooltip: no resource with id " + rid.dump());
}

TEST(Tray, BadArgumentsAndAMissingTrayGetAnError) {
  Pages p;
  // A valid handle of the wrong kind, on the same page, for the cases that must reject it.
  const auto menu_item = p.table->add(PageRef{"main", 1}, std::make_shared<MenuNode>(MenuKind::Text, "x")).value();
  struct Case {
    const char* what;
    std::string command;
    Json args;
    std::string error;
  };
  // In "no flag" the expected error names the resource kind, not the text "yes", so the rid is
  // checked before the flag.
  const std::vector<Case> cases = {
      {"an item as the menu", "new", {{"menu", menu_item}}, "plugin:tray|new: a tray's menu must be a menu"},
      {"a menu as the icon",
       "new",
       {{"icon", menu_item}},
       "plugin:tray|new: resource " + std::to_string(menu_item) + " is a menu item"},
      {"a huge tooltip",
       "new",
       {{"tooltip", std::string(2000, 'x')}},
       "plugin:tray|new: the argument `tooltip` must be a text of at most 1024 bytes or null"},
      {"a stale handle", "set_title", {{"rid", 404}, {"title", "x"}}, "plugin:tray|set_title: no resource with id 404"},
      {"no flag",
       "set_visible",
       {{"rid", menu_item}, {"visible", "yes"}},
       "plugin:tray|set_visible: resource " + std::to_string(menu_item) + " is a menu item"},
      {"unknown id", "remove_by_id", {{"id", "nothing"}}, "plugin:tray|remove_by_id: no tray icon with id `nothing`"},
  };
  // All cases share one Pages, and each must fail, so no case leaves an icon behind for a later
  // one.
  for (const auto& c : cases) {
    const auto answer = p.call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error(), c.error) << c.what;
  }
  p.host = false;
  EXPECT_EQ(p.call("new", Json::object()).error(), "plugin:tray|new: no system tray is available");
}

}  // namespace
}  // namespace ombrel::shell
