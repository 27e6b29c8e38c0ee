/*
 * Stops the server child from the run-event handler on exit, on an exit request and when any
 * window asks to close.
 */
#include "app/shutdown.h"

#include "server/server_process.h"

namespace ombrel::app {

void stop_server(const shell::AppHandle& app) {
  // Nothing happens when no ServerProcess is registered.
  if (auto state = app.state<server::ServerProcess>()) state->stop();
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  using shell::RunEventKind;
  const bool stops =
      event.kind == RunEventKind::Exit || event.kind == RunEventKind::ExitRequested ||
      (event.kind == RunEventKind::WindowEvent && event.window_event == shell::WindowEventKind::CloseRequested);
  if (stops) stop_server(app.handle());
}

}  // namespace ombrel::app
