// One instance per user and folder on Windows, with the test program itself
// playing the other starts.
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support.h"

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(Win32SingleInstance, ALaterStartBringsTheFirstForwardAndEnds) {
  test::TempDir dir;
  auto first = SingleInstance::claim(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->first());
  std::atomic<int> requests = 0;
  ASSERT_TRUE(first->on_request([&requests] { ++requests; }).has_value());

  for (int start = 1; start <= 2; ++start) {
    const auto later = test::run_role("instance", {}, {{"OMBREL_INSTANCE_DIR", native_text(dir.path())}});
    ASSERT_TRUE(later.status.has_value()) << "a later start did not end";
    EXPECT_EQ(later.status->value, 0);
    EXPECT_EQ(later.out, "later");
    EXPECT_EQ(requests, start);
  }
}

TEST(Win32SingleInstance, AKilledHolderLeavesNothingThatBlocksAStart) {
  test::TempDir dir;
  const auto out_path = dir.path() / "holder.txt";
  auto out = open_append(out_path);
  ASSERT_TRUE(out.has_value());
  SpawnRequest request;
  request.program = *executable_path();
  request.environment = {{test::kRoleVariable, "instance-holder"},
                         {"OMBREL_INSTANCE_DIR", native_text(dir.path() / "app")}};
  request.stdout_fd = out->get();
  auto holder = spawn(request);
  ASSERT_TRUE(holder.has_value()) << holder.error();
  ASSERT_EQ(test::wait_for_text(out_path, 20000), "first");

  // While it runs, this start is a later one...
  {
    auto later = SingleInstance::claim(dir.path() / "app");
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_FALSE(later->first());
  }
  // ...and once it is killed, the lock file it left behind is free.
  holder->terminate(5000ms);
  auto next = SingleInstance::claim(dir.path() / "app");
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->first());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "app" / "instance.lock"));
}

}  // namespace
}  // namespace ombrel::platform
