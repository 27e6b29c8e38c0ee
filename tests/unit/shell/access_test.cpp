// The access check against the grant the executable carries: every granted
// key, the offered-but-ungranted and the unknown ones, against the pages,
// windows and frames a call can come from.
#include "shell/access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/capability_grant.h"

namespace ombrel::shell {
namespace {

const CapabilityGrant& grant() {
  static const CapabilityGrant g = config::capability_grant();
  return g;
}
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue c = config::permission_catalogue();
  return c;
}
AccessPolicy policy() { return AccessPolicy{&grant(), &catalogue(), "ombrel"}; }

Caller top(std::string url, std::string window = "main") { return Caller{window, window, url, url, true}; }

TEST(Grant, HoldsExactlyTheNinetyFiveKeysWithTheirTwoAllowances) {
  EXPECT_EQ(grant().allowed_commands.size(), 95u);
  std::map<std::string, int> per_group;
  for (const auto& [key, allowances] : grant().allowed_commands) {
    ++per_group[std::string(split_command_key(key)->group)];
    ASSERT_EQ(allowances.size(), 2u) << key;
    EXPECT_TRUE(allowances[0].local);
    EXPECT_EQ(allowances[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(allowances[0].webviews.empty());
    EXPECT_FALSE(allowances[1].local);
    EXPECT_EQ(allowances[1].remote_url_pattern, "http://localhost:3737/*");
    EXPECT_EQ(allowances[1].windows, std::vector<std::string>{"main"});
  }
  const std::map<std::string, int> expected = {{"app", 8},     {"event", 4},     {"image", 5}, {"menu", 22},
                                               {"path", 8},    {"resources", 1}, {"tray", 12}, {"webview", 4},
                                               {"window", 28}, {"opener", 2},    {"shell", 1}};
  EXPECT_EQ(per_group, expected);
  EXPECT_TRUE(grant().denied_commands.empty());
  EXPECT_TRUE(grant().command_scopes.empty());
  ASSERT_EQ(grant().global_scopes.size(), 1u);
  const auto& opener = grant().global_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
  EXPECT_EQ(catalogue().groups.size(), 13u);
}

TEST(AccessCheck, EveryGrantedKeyPassesFromBothKindsOfPageInTheMainWindow) {
  for (const auto& [key, allowances] : grant().allowed_commands) {
    for (const char* url :
         {"ombrel://localhost/index.html", "http://localhost:3737/", "http://localhost:3737/a/b?q=1#f"}) {
      auto permit = check_access(policy(), key, top(url));
      ASSERT_TRUE(permit) << key << " from " << url << ": " << permit.error();
      EXPECT_EQ("plugin:" + permit->group + "|" + permit->command, key);
      EXPECT_EQ(permit->global_scope != nullptr, permit->group == "opener") << key;
    }
  }
}

TEST(AccessCheck, EveryGrantedKeyIsRefusedFromOtherPagesWindowsAndFrames) {
  struct Case {
    const char* what;
    Caller caller;
  };
  const std::vector<Case> cases = {
      {"numeric loopback", top("http://127.0.0.1:3737/")},
      {"other port", top("http://localhost:3000/")},
      {"default port", top("http://localhost/")},
      {"https", top("https://localhost:3737/")},
      {"trailing-dot host", top("http://localhost.:3737/")},
      {"user info", top("http://user@localhost:3737/")},
      {"user and password", top("http://u:p@localhost:3737/")},
      {"other host", top("http://localhost.example:3737/")},
      {"data", top("data:text/html,<p>x</p>")},
      {"about:blank", top("about:blank")},
      {"blob", top("blob:http://localhost:3737/0d7c")},
      {"embedded content on another host", top("ombrel://other/index.html")},
      {"another window", top("http://localhost:3737/", "second")},
      {"window label prefix", top("http://localhost:3737/", "main2")},
      {"sub-frame", Caller{"main", "main", "http://localhost:3737/", "http://localhost:3737/", false}},
      {"report from another origin", Caller{"main", "main", "http://localhost:3737/", "http://127.0.0.1:3737/", true}},
      {"no report", Caller{"main", "main", "http://localhost:3737/", "", true}},
      {"report of an allowed page, committed page not allowed",
       Caller{"main", "main", "http://127.0.0.1:3737/", "http://localhost:3737/", true}},
      {"nothing committed", Caller{"main", "main", "", "", true}},
  };
  for (const auto& c : cases) {
    for (const auto& [key, allowances] : grant().allowed_commands) {
      auto permit = check_access(policy(), key, c.caller);
      ASSERT_FALSE(permit) << key << " passed for " << c.what;
      EXPECT_EQ(permit.error(), "Command " + key + " not allowed by ACL") << c.what;
    }
  }
}

TEST(AccessCheck, OfferedButUngrantedAndUnknownKeysHaveTheirTexts) {
  struct Case {
    const char* key;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
      {"plugin:updater|download_and_install", "Command plugin:updater|download_and_install not allowed by ACL"},
      {"plugin:process|restart", "Command plugin:process|restart not allowed by ACL"},
      {"plugin:process|exit", "Command plugin:process|exit not allowed by ACL"},
      {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:shell|spawn", "Command plugin:shell|spawn not allowed by ACL"},
      {"plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:webview|create_webview_window", "Command plugin:webview|create_webview_window not allowed by ACL"},
      {"plugin:app|app_hide", "Command plugin:app|app_hide not allowed by ACL"},
      {"plugin:updater|nonsense", "Command plugin:updater|nonsense not found"},
      {"plugin:nogroup|open", "Command plugin:nogroup|open not found"},
      {"plugin:opener|", "Command plugin:opener| not found"},
      {"opener|open_url", "Command opener|open_url not found"},
      {"plugin:OPENER|open_url", "Command plugin:OPENER|open_url not found"},
      {"", "Command  not found"},
  };
  // The texts do not depend on the page: an unknown key is unknown anywhere.
  for (const char* url : {"http://localhost:3737/", "http://127.0.0.1:3737/", "data:,x"}) {
    for (const auto& c : cases) {
      auto permit = check_access(policy(), c.key, top(url));
      ASSERT_FALSE(permit) << c.key;
      EXPECT_EQ(permit.error(), c.text) << url;
    }
  }
}

TEST(UrlPattern, MatchesSchemeHostPortAndPathGlob) {
  struct Case {
    const char* url;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"http://localhost:3737/", true},
      {"http://localhost:3737", true},
      {"http://localhost:3737/deep/path.html?x=1", true},
      {"http://LOCALHOST:3737/", true},
      {"HTTP://localhost:3737/", true},
      {"http://localhost:03737/", true},
      {"http://localhost:3738/", false},
      {"http://localhost:37370/", false},
      {"http://127.0.0.1:3737/", false},
      {"http://[::1]:3737/", false},
      {"http://localhost.:3737/", false},
      {"http://user@localhost:3737/", false},
      {"http://localhost:3737@evil.example/", false},
      {"http://evil.example/?http://localhost:3737/", false},
      {"ws://localhost:3737/", false},
      {"http://localhost:3737/\n", false},
      {"http://localhost:3737 /", false},
      {"localhost:3737/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_matches_pattern("http://localhost:3737/*", c.url), c.matches) << c.url;
}

TEST(Glob, StarIsAnySequence) {
  EXPECT_TRUE(glob_match("mailto:*", "mailto:"));
  EXPECT_TRUE(glob_match("mailto:*", "mailto:a@b"));
  EXPECT_FALSE(glob_match("mailto:*", "MAILTO:a@b"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main "));
  EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace
}  // namespace ombrel::shell
