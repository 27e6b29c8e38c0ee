/*
 * Checks the startup error page helpers. html_escape replaces only &, < and >. error_page_html
 * puts the escaped error text and log path into a fixed template, each on its own line.
 * error_page_url percent-encodes that page into a data: URL. The round-trip test ties the two
 * builders together: it decodes the URL and compares the result with the page built from the same
 * inputs.
 */
#include "app/error_page.h"

#include <gtest/gtest.h>

using ombrel::app::error_page_html;
using ombrel::app::error_page_url;
using ombrel::app::html_escape;

namespace {

// Reverses percent-encoding for the round-trip check. Each '%' that has two more bytes after it is
// read as one base-16 byte, and the index then skips those two digits. Every other byte is copied
// unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// The second case shows why & must be replaced first: "&lt;" becomes "&amp;lt;", so text that is
// already escaped is escaped again rather than passed through.
TEST(HtmlEscape, AmpersandFirstThenAngleBracketsNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"already &lt; escaped", "already &amp;lt; escaped"},
      {"a & b", "a &amp; b"},
      {"\"quotes\" and 'apostrophes' stay", "\"quotes\" and 'apostrophes' stay"},
      {"Größe überschritten — 失败", "Größe überschritten — 失败"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_escape(in), out) << in;
}

// With both texts empty the page is the bare template: 20 newlines and no trailing one make 21
// lines, and the page holds no script element.
TEST(ErrorPage, TemplateAloneIs1265BytesIn21Lines) {
  const std::string page = error_page_html("", "");
  EXPECT_EQ(page.size(), 1265u);
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 20);
  EXPECT_FALSE(page.ends_with('\n'));
  EXPECT_TRUE(
      page.starts_with("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ombrel \xE2\x80\x94 startup error"));
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(ErrorPage, InsertsBothTextsEscapedOnTheirLines) {
  const std::string page = error_page_html("server.js not found at C:\\x\\<y>", "/home/a&b/logs/server.log");
  EXPECT_NE(page.find("\n<div class=\"err\">server.js not found at C:\\x\\&lt;y&gt;</div>\n"), std::string::npos);
  EXPECT_NE(page.find("\n<div class=\"log\">/home/a&amp;b/logs/server.log</div>\n"), std::string::npos);
}

// The byte loop allows only letters, digits, '-', '.', '_', '~' and the '%' of escapes. Every
// other byte of the page, including spaces, newlines and each UTF-8 byte, must therefore arrive as
// %XX.
TEST(ErrorPage, DataUrlEncodesEveryByteButUnreservedAndRoundTrips) {
  const std::string error = "Datenbank gesperrt: ü — <b>&</b>\nline two";
  const std::string url = error_page_url(error, "/tmp/ø/server.log");
  const std::string prefix = "data:text/html;charset=utf-8,";
  ASSERT_TRUE(url.starts_with(prefix + "%3C%21DOCTYPE%20html%3E"));
  const std::string encoded = url.substr(prefix.size());
  for (char c : encoded) {
    const bool allowed =
        std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
    EXPECT_TRUE(allowed) << "unencoded byte " << c;
  }
  EXPECT_NE(encoded.find("%C3%BC"), std::string::npos);  // ü as upper-case hex of its UTF-8 bytes
  EXPECT_EQ(percent_decode(encoded), error_page_html(error, "/tmp/ø/server.log"));
}
