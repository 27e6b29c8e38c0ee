#include "platform/path_text.h"

#include <gtest/gtest.h>

using ombrel::platform::is_utf8;
using ombrel::platform::lossy_utf8;
using ombrel::platform::path_text;

TEST(PathText, ReplacesEachInvalidSequenceWithOneReplacementCharacter) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"/home/ana/.local/share", "/home/ana/.local/share"},
      {"/home/j\xC3\xBCrgen", "/home/j\xC3\xBCrgen"},  // valid two-byte
      {"/home/\xFF/x", "/home/" + R + "/x"},           // a byte that never starts a sequence
      {"/a\xC3", "/a" + R},                            // truncated at the end
      {"/a\xE2\x82/b", "/a" + R + "/b"},               // truncated three-byte: one replacement
      {"/\xED\xA0\x80", "/" + R + R + R},              // encoded surrogate: not UTF-8
      {"/\xC0\xAF", "/" + R + R},                      // overlong
      {"/\xF4\x90\x80\x80", "/" + R + R + R + R},      // above U+10FFFF
      {"/\xF0\x9F\x98\x80ok", "/\xF0\x9F\x98\x80ok"},  // valid four-byte
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out);
    EXPECT_EQ(path_text(std::filesystem::path(in)), out);
    EXPECT_EQ(is_utf8(in), in == out);
  }
}
