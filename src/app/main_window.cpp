/*
 * Puts the window labelled "main" on a given address and raises it, reusing the existing window or
 * creating one from the configured spec.
 */
#include "app/main_window.h"

#include <cstdio>

#include "config/app_config.h"
#include "shell/shell.h"

namespace ombrel::app {

void show_main_window(shell::App& app, const std::string& url) {
  auto parsed = shell::parse_window_url(url);
  // An address the shell cannot parse is only reported on standard error; the window stays as it
  // is.
  if (!parsed) {
    const std::string line = "invalid window url " + url + ": " + parsed.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  // Only when get_window finds no window is a new one built from config::main_window_spec.
  if (shell::Window* window = app.get_window("main")) {
    (void)window->navigate(*parsed);
    (void)window->show();
    (void)window->set_focus();
    return;
  }
  (void)app.create_window(config::main_window_spec(*parsed));
}

void bring_main_window_forward(shell::App& app) {
  if (shell::Window* window = app.get_window("main")) {
    (void)window->show();
    (void)window->set_focus();
  }
}

}  // namespace ombrel::app
