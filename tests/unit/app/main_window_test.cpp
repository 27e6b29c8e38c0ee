/*
 * Drives show_main_window against an in-memory App whose windows record each call as text, so the
 * tests can check which window methods ran and in what order, or whether a window was created
 * instead. An existing "main" window should be navigated to the normalised address, shown and
 * focused. A missing one should be created from a fixed spec. An address that fails to parse
 * should touch no window and leave one line on standard error.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "shell/shell.h"

using namespace ombrel;

namespace {

// A window application without a windowing system: records what the window
// code asks of it.
class RecordingWindow final : public shell::Window {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::expected<void, std::string> navigate(const std::string& url) override {
    calls.push_back("navigate " + url);
    return {};
  }
  std::expected<void, std::string> show() override {
    calls.push_back("show");
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    calls.push_back("focus");
    return std::unexpected(std::string("focus refused"));  // ignored by the caller
  }
  // Each entry is the method name in call order, with the address appended for navigate.
  std::vector<std::string> calls;

 private:
  std::string label_;
};

class RecordingApp final : public shell::App {
 public:
  shell::AppHandle handle() const override { return {}; }
  const std::vector<shell::Plugin>& plugins() const override { return plugins_; }
  // Returns null for an unknown label; a test that leaves the map empty uses this to make
  // show_main_window take the creation path.
  shell::Window* get_window(const std::string& label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::expected<shell::Window*, std::string> create_window(const shell::WindowSpec& spec) override {
    created.push_back(spec);
    // The new window is stored under its label, replacing any window already there, and the spec
    // is kept in created so tests can inspect it.
    auto& w = windows[spec.label] = std::make_unique<RecordingWindow>(spec.label);
    return w.get();
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return "/nonexistent"; }
  std::expected<std::filesystem::path, std::string> resource_dir() const override { return "/nonexistent"; }
  // No test starts an event loop; reaching run aborts the whole test process.
  [[noreturn]] void run(shell::RunEventHandler) override { std::abort(); }

  std::map<std::string, std::unique_ptr<RecordingWindow>> windows;
  std::vector<shell::WindowSpec> created;

 private:
  std::vector<shell::Plugin> plugins_;
};

}  // namespace

TEST(ShowMainWindow, NavigatesShowsAndFocusesTheExistingWindowWithTheNormalisedAddress) {
  RecordingApp app;
  app.windows["main"] = std::make_unique<RecordingWindow>("main");
  app::show_main_window(app, "http://localhost:3737");
  // The bare origin gains a trailing slash, so the address is normalised before navigate is
  // called. The focus refusal does not stop the sequence.
  EXPECT_EQ(app.windows["main"]->calls, (std::vector<std::string>{"navigate http://localhost:3737/", "show", "focus"}));
  EXPECT_TRUE(app.created.empty());
}

TEST(ShowMainWindow, CreatesTheWindowWhenItIsGone) {
  RecordingApp app;
  app::show_main_window(app, "http://localhost:3737");
  ASSERT_EQ(app.created.size(), 1u);
  const auto& spec = app.created[0];
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.title, "Ombrel");
  EXPECT_EQ(spec.url, "http://localhost:3737/");
  EXPECT_EQ(spec.width, 1400);
  EXPECT_EQ(spec.height, 900);
  EXPECT_EQ(spec.min_width, 1100);
  EXPECT_EQ(spec.min_height, 700);
  EXPECT_TRUE(spec.center);
}

// Each address gets a fresh app. The size check demands some parser message after the colon, not
// just the prefix and the newline.
TEST(ShowMainWindow, AnAddressThatDoesNotParseOnlyWritesALineToStandardError) {
  const std::string bad[] = {"not a url", "http://[::1", ""};
  for (const auto& url : bad) {
    RecordingApp app;
    app.windows["main"] = std::make_unique<RecordingWindow>("main");
    ::testing::internal::CaptureStderr();
    app::show_main_window(app, url);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("invalid window url " + url + ": ")) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_GT(err.size(), ("invalid window url " + url + ": \n").size());
    EXPECT_TRUE(app.windows["main"]->calls.empty());
    EXPECT_TRUE(app.created.empty());
  }
}

// The data: URL reaches navigate byte for byte, with no slash added as there is for the http
// address.
TEST(ShowMainWindow, DataUrlsOfTheErrorPageParse) {
  RecordingApp app;
  app.windows["main"] = std::make_unique<RecordingWindow>("main");
  const std::string url = "data:text/html;charset=utf-8,%3C%21DOCTYPE%20html%3E%3Chtml%3E";
  app::show_main_window(app, url);
  ASSERT_FALSE(app.windows["main"]->calls.empty());
  EXPECT_EQ(app.windows["main"]->calls[0], "navigate " + url);
}
