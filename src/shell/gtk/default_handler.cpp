/*
 * Hands URIs and files to the desktop asynchronously through GIO and the session bus. Each
 * request's reply travels in a heap record passed as callback data, and the completion callback
 * takes it back into a unique_ptr, so it is freed once the callback runs. Revealing asks the file
 * manager over D-Bus to show the item. When that call fails or no bus is reachable, it opens the
 * containing folder through the default-handler path instead.
 */
#include "shell/gtk/default_handler.h"

#include <gio/gio.h>

#include <memory>

#include "shell/gtk/g_owned.h"

namespace ombrel::shell::gtk {
namespace {

struct Pending {
  std::string uri;
  Reply reply;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the record allocated by open_with_default_handler.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri_finish(result, &raw);
  // Owning the error frees it whatever the outcome.
  GErrorOwned error(raw);
  if (ok) return pending->reply(Json(nullptr));
  pending->reply(std::unexpected("could not open " + pending->uri + ": " +
                                 (error ? std::string(error->message) : std::string("unknown error"))));
}

struct PendingReveal {
  std::filesystem::path path;
  Reply reply;
};

void revealed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* raw = nullptr;
  // A null result means the D-Bus call failed, for example because nothing owns the name or the 5
  // second timeout passed.
  GOwned<GVariant, g_variant_unref> answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  GErrorOwned error(raw);
  if (answer) return pending->reply(Json(nullptr));
  GCharOwned folder(g_filename_to_uri(pending->path.parent_path().c_str(), nullptr, nullptr));
  if (!folder) return pending->reply(std::unexpected(std::string("could not reveal the item")));
  open_with_default_handler(folder.get(), std::move(pending->reply));
}

}  // namespace

void open_with_default_handler(const std::string& uri, Reply reply) {
  // The record is released by launched when GIO calls back.
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched, new Pending{uri, std::move(reply)});
}

void reveal_in_file_manager(const std::filesystem::path& path, Reply reply) {
  GCharOwned uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return reply(std::unexpected(std::string("could not reveal the item")));
  GError* raw = nullptr;
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorOwned error(raw);
  // Allocated before the bus check so that both branches work from one record.
  auto* pending = new PendingReveal{path, std::move(reply)};
  if (!bus) {
    // No session bus: the folder is the best the desktop can show.
    std::unique_ptr<PendingReveal> owned(pending);
    GCharOwned folder(g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr));
    return open_with_default_handler(folder ? folder.get() : "", std::move(owned->reply));
  }
  const char* uris[] = {uri.get(), nullptr};
  // ShowItems takes an array of URIs and a startup id, here empty. The pending record is released
  // by revealed.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, revealed, pending);
}

}  // namespace ombrel::shell::gtk
