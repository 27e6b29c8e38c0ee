// What a page may hand to the default handlers: the opener's scope and the
// shell's open pattern.
#include "shell/open_checks.h"

#include <gtest/gtest.h>

#include "config/capability_grant.h"

namespace ombrel::shell {
namespace {

// Only the lower-case schemes https, http, mailto and tel pass. Any control character refuses the
// whole address, even after an allowed start. Each refusal repeats the address in its message.
TEST(OpenerScope, AllowsMailTelAndWebAddressesOnly) {
  const auto grant = config::capability_grant();
  const ScopeLists* scope = &grant.global_scopes.at("opener");
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.com/news", true},
      {"http://broker.example/", true},
      {"mailto:someone@example.com", true},
      {"tel:+49301234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"HTTPS://example.com/", false},
      {"", false},
      {"https://example.com/\nsecond", false},
      {"https://example.com/\tx", false},
      {std::string("https://example.com/\0x", 22), false},
      {"https://example.com/\x7f", false},
  };
  for (const auto& c : cases) {
    auto checked = check_opener_url(scope, c.url);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(checked.error(), "Not allowed to open url " + c.url);
    }
  }
  // With no scope, nothing may be opened.
  EXPECT_FALSE(check_opener_url(nullptr, "https://example.com/"));
}

TEST(ShellOpenPattern, AcceptsOnlyWhatThePatternMatches) {
  const ShellOpenPattern pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  struct Case {
    const char* url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.com/", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:0301234567", true},
      // "+" is not a word character: the pattern refuses international numbers.
      {"tel:+49301234567", false},
      {"https://", false},
      {"https://x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://example.com/\nx", false},
      {" https://example.com/", false},
  };
  for (const auto& c : cases) {
    auto checked = pattern.check(c.url);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
    if (!c.allowed) {
      EXPECT_TRUE(checked.error().starts_with("shell open: ")) << checked.error();
    }
  }
  // An empty pattern refuses every address instead of matching all of them.
  EXPECT_FALSE(ShellOpenPattern("").check("https://example.com/"));
}

}  // namespace
}  // namespace ombrel::shell
