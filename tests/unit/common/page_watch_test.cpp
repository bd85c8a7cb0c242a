#include "shell/page_watch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mx::shell {
namespace {

using namespace std::chrono_literals;

constexpr char kStart[] = "marlowix://localhost";
constexpr char kBackend[] = "http://127.0.0.1:8765";
constexpr char kUrl[] = "http://127.0.0.1:8765/";

struct FakeClock {
  Clock::time_point now{};
  NowFn fn() {
    return [this] { return now; };
  }
};

// One event of the engine, or time passing, and the step the watch answers with.
struct Event {
  enum Kind { Start, Commit, Fail, FailCancelled, Due, DueUnresponsive, Wait } kind;
  std::string origin = kBackend;
  Clock::duration wait{};
};

struct Expect {
  bool load = false;
  bool restart = false;
  std::optional<Clock::duration> due_in;
  bool handled = false; // failures only
  bool active = true;
  bool gave_up = false;
};

struct Case {
  const char* name;
  std::vector<std::pair<Event, Expect>> steps;
};

Event start() {
  return {Event::Start};
}
Event commit(std::string origin) {
  return {Event::Commit, std::move(origin)};
}
Event fail(std::string origin = kBackend) {
  return {Event::Fail, std::move(origin)};
}
Event wait(Clock::duration d) {
  return {Event::Wait, kBackend, d};
}
Event due() {
  return {Event::Due};
}

TEST(HandoverWatch, AsksUntilThePageArrivesOrTheLoadsRunOut) {
  const Expect stopped{false, false, std::nullopt, false, false};
  const Expect gave_up{false, false, std::nullopt, false, false, true};
  const Expect failed_last{false, false, std::nullopt, true, false, true};
  const Case cases[] = {
      {"arrives at once", {{start(), {true, false, 5s}}, {commit(kBackend), stopped}}},
      {"the start page commits after the navigate and takes its place",
       {{start(), {true, false, 5s}},
        {commit(kStart), {true, false, 10s}},
        {commit(kBackend), stopped}}},
      {"the page went on where its server sent it",
       {{start(), {true, false, 5s}}, {commit("https://login.example"), stopped}}},
      {"a timer that runs ahead of the clock waits the rest",
       {{start(), {true, false, 5s}},
        {wait(2s), {false, false, std::nullopt}},
        {due(), {false, false, 3s}}}},
      {"a stalled load is asked for again, each bound longer, until the whole wait's bound",
       {{start(), {true, false, 5s}},
        {wait(5s), {}},
        {due(), {true, false, 10s}},
        {wait(10s), {}},
        {due(), {true, false, 15s}},
        {wait(15s), {}},
        {due(), {true, false, 10s}}, // 20 s, cut to what is left of the 40
        {wait(10s), {}},
        {due(), gave_up}}},
      {"a page process that stopped answering is restarted before the next load",
       {{start(), {true, false, 5s}},
        {wait(5s), {}},
        {{Event::DueUnresponsive}, {true, true, 10s}}}},
      {"a failed load keeps the window and asks again a second later",
       {{start(), {true, false, 5s}},
        {fail(), {false, false, 1s, true}},
        {wait(1s), {}},
        {due(), {true, false, 10s}},
        {commit(kBackend), stopped}}},
      {"a load replaced by a newer one is not the watch's failure",
       {{start(), {true, false, 5s}},
        {{Event::FailCancelled}, {false, false, std::nullopt, false}}}},
      {"a failure where the server sent the load is the watch's too",
       {{start(), {true, false, 5s}}, {fail("http://127.0.0.1:9"), {false, false, 1s, true}}}},
      {"after the last load a failure gives up",
       {{start(), {true, false, 5s}},
        {fail(), {false, false, 1s, true}},
        {wait(1s), {}},
        {due(), {true, false, 10s}},
        {fail(), {false, false, 1s, true}},
        {wait(1s), {}},
        {due(), {true, false, 15s}},
        {fail(), {false, false, 1s, true}},
        {wait(1s), {}},
        {due(), {true, false, 20s}},
        {fail(), {false, false, 1s, true}},
        {wait(1s), {}},
        {due(), {true, false, 25s}},
        {fail(), failed_last}}},
      {"a new navigate starts the count again",
       {{start(), {true, false, 5s}},
        {commit(kStart), {true, false, 10s}},
        {start(), {true, false, 5s}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    HandoverWatch watch(kStart, clock.fn());
    int n = 0;
    for (const auto& [event, want] : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++n));
      HandoverWatch::Step step;
      bool handled = false;
      switch (event.kind) {
      case Event::Start:
        step = watch.start(kUrl, kBackend);
        break;
      case Event::Commit:
        step = watch.on_committed(event.origin);
        break;
      case Event::Fail:
      case Event::FailCancelled: {
        auto failure = watch.on_failed(event.kind == Event::FailCancelled);
        step = failure.step;
        handled = failure.handled;
        break;
      }
      case Event::Due:
      case Event::DueUnresponsive:
        step = watch.on_due(event.kind == Event::Due);
        break;
      case Event::Wait:
        clock.now += event.wait;
        continue;
      }
      EXPECT_EQ(step.load, want.load);
      EXPECT_EQ(step.restart_page_process, want.restart);
      EXPECT_EQ(step.due_in, want.due_in);
      EXPECT_EQ(handled, want.handled);
      EXPECT_EQ(watch.active(), want.active);
      EXPECT_EQ(step.gave_up, want.gave_up);
      if (step.load) {
        EXPECT_EQ(watch.target(), kUrl);
      }
    }
  }
}

TEST(HandoverWatch, IdleWatchIgnoresEveryEvent) {
  FakeClock clock;
  HandoverWatch watch(kStart, clock.fn());
  EXPECT_FALSE(watch.on_committed(kBackend).load);
  EXPECT_FALSE(watch.on_failed(false).handled);
  EXPECT_FALSE(watch.on_due(true).load);
  EXPECT_FALSE(watch.active());
}

TEST(ReloadBudget, ThreeReloadsWithinThirtySeconds) {
  FakeClock clock;
  ReloadBudget budget(clock.fn());
  EXPECT_TRUE(budget.take());
  clock.now += 10s;
  EXPECT_TRUE(budget.take());
  EXPECT_TRUE(budget.take());
  EXPECT_FALSE(budget.take()) << "a fourth crash within 30 s";
  clock.now += 20s; // the first reload is 30 s old now
  EXPECT_TRUE(budget.take());
  EXPECT_FALSE(budget.take());
  clock.now += 30s;
  EXPECT_TRUE(budget.take());
}

} // namespace
} // namespace mx::shell
