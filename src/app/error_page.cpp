/*
 * Builds the startup-error page from three fixed HTML parts, with the HTML-escaped error text and
 * log path placed between them, then percent-encodes the whole page into a data: URL that
 * show_error_page hands to the main window. The page needs no server, so it can be shown when the
 * boot failed.
 */
#include "app/error_page.h"

#include <array>

#include "app/main_window.h"

namespace ombrel::app {
namespace {

// The page, line by line; the two texts go between the parts.
constexpr std::string_view kBeforeError =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ombrel \xE2\x80\x94 startup error</title><style>\n"
    "html,body{margin:0;height:100%;background:#1a1612;color:#c8b899;\n"
    "  font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",system-ui,sans-serif;\n"
    "  display:flex;align-items:center;justify-content:center}\n"
    ".w{max-width:640px;padding:32px;text-align:left}\n"
    "h1{font-weight:400;color:#d4a25a;letter-spacing:0.04em;font-family:Georgia,serif;font-size:28px;margin:0 0 16px}\n"
    ".err{background:#2a1f1a;border:1px solid #4a3a2a;border-left:3px solid #e58a72;\n"
    "  padding:12px 14px;border-radius:6px;font-family:ui-monospace,Menlo,Consolas,monospace;\n"
    "  font-size:12px;color:#e58a72;margin:12px 0}\n"
    ".log{background:#2a2520;padding:8px 10px;border-radius:4px;\n"
    "  font-family:ui-monospace,Menlo,Consolas,monospace;font-size:11px;color:#a8a08c;\n"
    "  word-break:break-all;margin:8px 0}\n"
    "p{line-height:1.5;color:#a8a08c;font-size:14px}\n"
    ".hint{font-size:12px;color:#7a6e54;margin-top:24px}\n"
    "</style></head><body><div class=\"w\">\n"
    "<h1>Startup error</h1>\n"
    "<div class=\"err\">";
// Closes the error box and opens the log box; the log path goes between this part and the last
// one.
constexpr std::string_view kBetween =
    "</div>\n"
    "<p>The bundled Next.js server didn't come up. Full log:</p>\n"
    "<div class=\"log\">";
constexpr std::string_view kAfterLog =
    "</div>\n"
    "<p class=\"hint\">Try quitting Ombrel and reopening it. If this keeps happening, copy the log file into a "
    "GitHub issue.</p>\n"
    "</div></body></html>";

// The RFC 3986 unreserved characters; every other byte, including each byte of a multibyte UTF-8
// character, is percent-encoded.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// Each input character is examined once, so an ampersand produced by an earlier escape is never
// escaped again; "a<b&c" becomes "a&lt;b&amp;c".
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string error_page_html(std::string_view error_text, std::string_view log_path_text) {
  std::string page;
  // Twice each text's length is only an estimate for the escapes; a longer result simply grows the
  // string.
  page.reserve(kBeforeError.size() + kBetween.size() + kAfterLog.size() + error_text.size() * 2 +
               log_path_text.size() * 2);
  page.append(kBeforeError);
  page.append(html_escape(error_text));
  page.append(kBetween);
  page.append(html_escape(log_path_text));
  page.append(kAfterLog);
  return page;
}

std::string error_page_url(std::string_view error_text, std::string_view log_path_text) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  const std::string page = error_page_html(error_text, log_path_text);
  std::string url = "data:text/html;charset=utf-8,";
  // Each byte becomes at most three characters, so this reservation always covers the whole URL.
  url.reserve(url.size() + page.size() * 3);
  for (unsigned char c : page) {
    if (unreserved(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // High nibble first, then low nibble: '<' (0x3C) becomes %3C and a space (0x20) becomes %20.
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}

// Goes through the main-window path, so an existing window navigates to the page and a closed one
// is recreated on it.
void show_error_page(shell::App& app, std::string_view error_text, std::string_view log_path_text) {
  show_main_window(app, error_page_url(error_text, log_path_text));
}

}  // namespace ombrel::app
