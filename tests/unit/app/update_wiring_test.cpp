/*
 * Checks that app::watcher_settings fills the update watcher's settings from the materialised
 * build configuration. It also checks that the watcher's pre-exit clean-up reaches server children
 * through the application handle. The second test registers a ServerProcess in a Core's state map,
 * keyed by its type, then starts three real child processes and checks which of them the clean-up
 * ends.
 */
#include "app/update_wiring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/process.h"
#include "server/server_process.h"
#include "shell/core.h"

using namespace ombrel;

TEST(UpdateWiring, TheWatcherGetsTheBuildsAddressesKeyAndLinuxPlatform) {
  auto m = config::materialize(config::build_settings());
  ASSERT_TRUE(m.has_value());
  const auto settings = app::watcher_settings(m->config, shell::AppHandle());
  EXPECT_EQ(settings.update_server_origin, m->config.build.update_server_origin);
  EXPECT_EQ(settings.release_repository, m->config.build.release_repository);
  EXPECT_EQ(settings.updater.settings.pubkey, m->config.build.update_pubkey);
  EXPECT_EQ(settings.updater.settings.install_mode, update::InstallMode::Passive);
  EXPECT_EQ(settings.updater.settings.product_name, "Ombrel");
  EXPECT_EQ(settings.updater.settings.running_version.to_string(), "0.3.2");
  EXPECT_EQ(settings.updater.settings.target, "linux");
  EXPECT_EQ(settings.updater.settings.arch, "x86_64");
  // A packaging mark is expected exactly when the build's mark is non-empty.
  EXPECT_EQ(settings.updater.settings.packaging_mark.has_value(), !m->config.build.packaging_mark.empty());
  EXPECT_FALSE(settings.updater.settings.transport.accept_invalid_certs);
  EXPECT_FALSE(settings.updater.settings.transport.accept_invalid_hostnames);
  EXPECT_FALSE(settings.updater.settings.transport.insecure_transport_allowed);
  EXPECT_TRUE(static_cast<bool>(settings.updater.settings.pre_exit_cleanup));
  EXPECT_EQ(settings.poll_interval, std::chrono::milliseconds(2000));
}

TEST(UpdateWiring, ThePreExitCleanUpReachesEveryServerChildThroughTheApplicationHandle) {
  auto m = config::materialize(config::build_settings());
  ASSERT_TRUE(m.has_value());
  auto core = std::make_shared<shell::Core>();
  auto servers = std::make_shared<server::ServerProcess>();
  core->states.emplace(typeid(server::ServerProcess), servers);

  // Each call spawns "sleep 60", so a child outlives the test unless something ends it. adopt
  // hands back a handle that reports the child's pid and exit status.
  auto start = [&] {
    platform::SpawnRequest request;
    request.program = "sleep";
    request.arguments = {"60"};
    auto spawned = platform::spawn(request);
    EXPECT_TRUE(spawned.has_value());
    return servers->adopt(std::move(*spawned));
  };
  auto held = start();
  auto given_up = start();
  auto in_flight = start();
  const int held_pid = held.pid();
  const int given_up_pid = given_up.pid();
  servers->store(std::move(given_up));
  servers->store(std::move(held));  // releases the first one stored

  const auto settings = app::watcher_settings(m->config, shell::AppHandle(core));
  settings.updater.settings.pre_exit_cleanup();
  // Absence from /proc means the child was both ended and reaped, since an unreaped child keeps
  // its entry.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(held_pid)));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(given_up_pid)));
  // The third child was adopted but never stored, yet the clean-up still ended it, so its handle
  // has an exit status.
  EXPECT_TRUE(in_flight.exit_status().has_value());
}
