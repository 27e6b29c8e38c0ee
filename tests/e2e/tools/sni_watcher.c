// A stand-in for the desktop's StatusNotifierWatcher on a private session
// bus: it claims a host is registered, and prints each item that registers
// ("item <sender> <service or path>") on standard output. It first prints
// the bus address ("bus <address>") and its process id ("pid <n>").
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// Introspection data for the one interface served; each of its two methods takes a single string
// argument.
static const char* xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  (void)bus, (void)path, (void)iface, (void)data;
  const gchar* service = NULL;
  // Both methods share this argument layout, so one unpack serves either; "&s" borrows the string
  // from `params` instead of copying it.
  g_variant_get(params, "(&s)", &service);
  // Host registrations are accepted but not printed, so standard output shows only items.
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    printf("item %s %s\n", sender, service);
    fflush(stdout);
  }
  // Every call gets an empty success reply, whichever method was called.
  g_dbus_method_invocation_return_value(invocation, NULL);
}

// Nothing is stored, so any property not named below reads as an empty string list.
static GVariant* on_property(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                             const gchar* name, GError** error, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)error, (void)data;
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // This covers RegisteredStatusNotifierItems, which therefore always reads as empty.
  return g_variant_new_strv(NULL, 0);
}

// Printed once the well-known name is owned, so a reader of standard output knows items can now
// register.
static void on_name(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

// Runs when the name cannot be taken or is lost, and ends the process.
static void on_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  fprintf(stderr, "sni_watcher: the watcher name is taken\n");
  exit(1);
}

// The "bus" and "pid" lines are flushed first so a reader has them before the connection is made.
int main(void) {
  printf("bus %s\npid %d\n", g_getenv("DBUS_SESSION_BUS_ADDRESS"), (int)getpid());
  fflush(stdout);
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (bus == NULL) {
    fprintf(stderr, "sni_watcher: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, NULL);
  // Setting properties is left unhandled because all three are read-only.
  static const GDBusInterfaceVTable vtable = {on_method, on_property, NULL, {0}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, NULL, NULL, NULL);
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_lost,
                               NULL, NULL);
  // The loop never quits; the process ends only from outside or through on_lost.
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
