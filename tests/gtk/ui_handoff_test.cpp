// Work handed from other threads to the UI thread's main loop, as the
// supervisor and the page-command workers hand theirs: no display needed.
#include "shell/gtk/gtk_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using mx::shell::gtk::post_to_ui;
using mx::shell::gtk::ui_owned;

// Runs the default main context until `done` holds; false after `limit`.
template <class Done> bool run_loop_until(Done done, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      g_usleep(1000);
  }
  return true;
}

// A status text posted before a navigate must not land after it: each thread's
// closures run once, on the loop's thread, in the order that thread posted them.
TEST(UiHandoff, ClosuresRunOnTheLoopOncePerPostInEachThreadsOrder) {
  constexpr int kThreads = 3, kPosts = 200;
  struct Ran {
    int thread, seq;
    std::string text;
    std::thread::id on;
  };
  std::vector<Ran> ran; // touched by the loop's thread only
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([t, &ran] {
      for (int i = 0; i < kPosts; ++i) {
        std::string text = "text " + std::to_string(t) + "/" + std::to_string(i);
        post_to_ui([t, i, text = std::move(text), &ran] {
          ran.push_back({t, i, text, std::this_thread::get_id()});
        });
      }
    });
  // The loop runs while the workers post, as the UI thread does.
  const bool all_ran = run_loop_until([&] { return ran.size() >= kThreads * kPosts; });
  for (auto& w : workers)
    w.join();
  ASSERT_TRUE(all_ran);
  // Nothing runs twice: the loop stays quiet afterwards.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(ran.size(), std::size_t{kThreads * kPosts});

  int next[kThreads] = {};
  for (const auto& r : ran) {
    EXPECT_EQ(r.on, std::this_thread::get_id());
    EXPECT_EQ(r.seq, next[r.thread]) << "thread " << r.thread;
    EXPECT_EQ(r.text, "text " + std::to_string(r.thread) + "/" + std::to_string(r.seq));
    next[r.thread] = r.seq + 1;
  }
}

// An object holding the engine's references dies on the UI thread whichever
// thread lets go of it last.
TEST(UiHandoff, SharedObjectDiesOnTheLoopsThread) {
  struct Probe {
    std::thread::id* died_on;
    ~Probe() { *died_on = std::this_thread::get_id(); }
  };
  for (const bool released_elsewhere : {true, false}) {
    SCOPED_TRACE(released_elsewhere ? "released on a worker" : "released on the loop's thread");
    std::thread::id died_on;
    auto shared = ui_owned(std::unique_ptr<Probe>(new Probe{&died_on}));
    if (released_elsewhere) {
      std::thread([s = std::move(shared)]() mutable { s.reset(); }).join();
      EXPECT_EQ(died_on, std::thread::id{}) << "deleted on the worker";
      EXPECT_TRUE(run_loop_until([&] { return died_on != std::thread::id{}; }));
    } else {
      shared.reset();
    }
    EXPECT_EQ(died_on, std::this_thread::get_id());
  }
}

} // namespace
