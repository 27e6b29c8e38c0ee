#include "server/server_process.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ombrel::server {
namespace {

using namespace std::chrono_literals;

TEST(ServerProcess, StopTerminatesTheStoredChildOnceAndLaterCallsFindItEmpty) {
  ServerProcess state;
  state.stop();  // nothing stored yet
  auto child = test::shell_child(state, "sleep 60");
  const int pid = child.pid();
  state.store(std::move(child));
  EXPECT_TRUE(test::process_exists(pid));
  state.stop();
  // The kill is sent at once; the reaping follows in the background.
  EXPECT_TRUE(test::eventually([&] { return !test::process_exists(pid); }));
  state.stop();
  state.stop();
}

TEST(ServerProcess, StoreReleasesAnEarlierChildWithoutTerminatingIt) {
  ServerProcess state;
  auto first = test::shell_child(state, "sleep 60");
  auto second = test::shell_child(state, "sleep 60");
  const int first_pid = first.pid();
  const int second_pid = second.pid();
  state.store(std::move(first));
  state.store(std::move(second));
  state.stop();
  // The kill is sent at once; the reaping follows in the background.
  EXPECT_TRUE(test::eventually([&] { return !test::process_exists(second_pid); }));
  EXPECT_TRUE(test::process_exists(first_pid));
  // Released is not forgotten: the pre-exit clean-up still reaches it.
  state.terminate_all(2000ms);
  EXPECT_FALSE(test::process_exists(first_pid));
}

TEST(ServerProcess, ChildThatAlreadyExitedIsReapedWithoutError) {
  ServerProcess state;
  auto child = test::shell_child(state, "exit 4");
  const int pid = child.pid();
  ASSERT_TRUE(test::eventually([&] { return child.exit_status().has_value(); }));
  state.store(std::move(child));
  state.stop();
  // The kill is sent at once; the reaping follows in the background.
  EXPECT_TRUE(test::eventually([&] { return !test::process_exists(pid); }));
}

TEST(ServerProcess, ReleasedChildThatEndsIsReapedInTheBackground) {
  ServerProcess state;
  auto child = test::shell_child(state, "sleep 0.2");
  const int pid = child.pid();
  child.release();
  EXPECT_TRUE(test::eventually([&] { return !test::process_exists(pid); }, 3000ms)) << "left a zombie";
}

TEST(ServerProcess, TerminateAllReachesHeldAndNotYetHandedOffChildren) {
  ServerProcess state;
  auto held = test::shell_child(state, "sleep 60");
  auto in_flight = test::shell_child(state, "sleep 60");
  const int held_pid = held.pid();
  const int in_flight_pid = in_flight.pid();
  state.store(std::move(held));
  state.terminate_all(2000ms);
  EXPECT_FALSE(test::process_exists(held_pid));
  EXPECT_FALSE(test::process_exists(in_flight_pid));
  EXPECT_TRUE(in_flight.exit_status().has_value());
  state.stop();  // the slot's child is already gone: no error
}

TEST(ServerChild, DroppingAChildTerminatesIt) {
  ServerProcess state;
  int pid = 0;
  {
    auto child = test::shell_child(state, "sleep 60");
    pid = child.pid();
  }
  EXPECT_FALSE(test::process_exists(pid));
}

}  // namespace
}  // namespace ombrel::server
