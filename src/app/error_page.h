#pragma once
// The page the window shows when the boot fails: the error and the log path,
// as a self-contained data: URL.

#include <string>
#include <string_view>

namespace ombrel::shell {
class App;
}

namespace ombrel::app {

// "&" -> "&amp;" first, then "<" -> "&lt;" and ">" -> "&gt;"; nothing else.
std::string html_escape(std::string_view text);

// The page with both texts escaped and inserted.
std::string error_page_html(std::string_view error_text, std::string_view log_path_text);

// "data:text/html;charset=utf-8," + the page percent-encoded byte by byte
// (only A-Z a-z 0-9 - . _ ~ are kept).
std::string error_page_url(std::string_view error_text, std::string_view log_path_text);

// The failure task: runs on the main thread.
void show_error_page(shell::App& app, std::string_view error_text, std::string_view log_path_text);

}  // namespace ombrel::app
