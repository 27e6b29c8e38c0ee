// Tasks posted to the main thread from other threads while the loop runs and
// as it ends: each accepted task runs once, in the order its thread posted it,
// and none is accepted after the end. The loop is stood in for by a queue the
// test drains, as the event loop drains its idle sources.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/core.h"
#include "shell/shell.h"

namespace ombrel::shell {
namespace {

class Loop {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs what is queued; the number of tasks run.
  std::size_t drain() {
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(tasks_);
    }
    for (auto& task : taken) task();
    return taken.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

TEST(TaskQueue, PostsFromManyThreadsRunOnceInOrderAndNoneAfterTheEnd) {
  auto core = std::make_shared<Core>();
  Loop loop;
  core->enqueue = [&loop](std::function<void()> task) { loop.post(std::move(task)); };
  const AppHandle handle(core);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  // Written only by tasks, which run on this thread.
  std::vector<std::vector<int>> ran(kThreads);
  std::vector<int> accepted(kThreads, 0);
  std::atomic<int> finished{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (handle.run_on_main_thread([&ran, t, i] { ran[t].push_back(i); })) ++accepted[t];
        // The loop ends while the last thread is half-way.
        if (t == kThreads - 1 && i == kPerThread / 2) core->end_loop();
      }
      ++finished;
    });
  }
  while (finished < kThreads) loop.drain();
  for (auto& poster : posters) poster.join();
  loop.drain();

  EXPECT_EQ(loop.drain(), 0u);
  EXPECT_FALSE(handle.run_on_main_thread([] { ADD_FAILURE() << "ran after the end"; }));
  EXPECT_EQ(loop.drain(), 0u);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(static_cast<int>(ran[t].size()), accepted[t]) << "thread " << t;
    for (int i = 0; i < accepted[t]; ++i) ASSERT_EQ(ran[t][i], i) << "thread " << t;
  }
  EXPECT_EQ(accepted[kThreads - 1], kPerThread / 2 + 1);
  EXPECT_FALSE(AppHandle().run_on_main_thread([] {}));
}

}  // namespace
}  // namespace ombrel::shell
