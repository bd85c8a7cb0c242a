/*
 * Tests the page command that clears the login folder, from the dispatch of a call down to the
 * removal on disk. The dispatch tests wrap calls in RecordedCall, whose responder fulfils a
 * promise, and hand them to the handler with a SharedJob; jobs that block on a shared future let a
 * test look at the state during a run before it releases them. The clearing tests call
 * clear_login_profile directly with SleepLog in place of real pauses, which records each pause and
 * can change the disk during it. Files live in temporary folders made by each test.
 */
#include "commands/commands_internal.h"

#include "app/identity.h"
#include "platform/fs.h"
#include "shell/responder_fn.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mx::Result;
using mx::commands::clear_login_profile;
using mx::commands::handle_page_command_with;
using mx::commands::login_profile_dir;
using mx::commands::make_page_command_handler;
using mx::commands::SharedJob;

namespace {

struct Answer {
  bool ok = false;
  std::string text;
};

// A page call whose answer can be awaited.
struct RecordedCall {
  mx::shell::Invoke invoke;
  // Shared with the responder, so an answer that comes after the call object is gone, as after a
  // time-out, still finds a promise to fulfil. It must be declared before future, which is taken
  // from it.
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();

  explicit RecordedCall(std::string command, std::string payload = "{}") {
    invoke.command = std::move(command);
    invoke.payload_json = std::move(payload);
    invoke.caller = {"main", "http://127.0.0.1:8765/", false};
    // set_value throws when called a second time, so this relies on the responder passing on one
    // answer only.
    invoke.responder = mx::shell::make_responder([p = promise](bool ok, std::string text) {
      p->set_value({ok, std::move(text)});
    });
  }

  // May be called once for each object, because get() empties the future. The placeholder has ok
  // false like a rejection, so a test that expects a failure has to check the text as well.
  Answer answer() {
    if (future.wait_for(10s) != std::future_status::ready)
      return {false, "<no answer within 10 s>"};
    return future.get();
  }
};

using mx::test::read_file;
using mx::test::TempDir;
using mx::test::write_file;

// The returned function keeps a pointer to this object, which must therefore outlive it and stay
// where it is.
struct SleepLog {
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;
  mx::commands::Sleeper sleeper() {
    return [this](std::chrono::milliseconds ms) {
      // Recorded before the hook runs, so during the first pause on_sleep already sees a size of
      // 1.
      sleeps.push_back(ms);
      if (on_sleep)
        on_sleep();
    };
  }
};

// ---- dispatch -----------------------------------------------------------------

TEST(PageCommandDispatch, TakesOnlyTheExactName) {
  struct Case {
    // std::string and not const char*: one case is the right name of 20 characters plus a NUL, 21
    // in all, which a comparison that stops at a NUL would accept.
    std::string name;
    bool taken;
  };
  const Case cases[] = {
      {"dramabox_clear_login", true},   {"dramabox_login", false},
      {"DRAMABOX_CLEAR_LOGIN", false},  {"Dramabox_clear_login", false},
      {"dramabox_clear_login ", false}, {" dramabox_clear_login", false},
      {"dramabox_clear_logi", false},   {std::string("dramabox_clear_login\0", 21), false},
      {"dramabox-clear-login", false},  {"", false},
  };
  for (const auto& c : cases) {
    // Atomic because the job runs on another thread than the checks.
    std::atomic<int> runs{0};
    RecordedCall call(c.name);
    EXPECT_EQ(handle_page_command_with(call.invoke, SharedJob([&]() -> Result<void> {
                                         ++runs;
                                         return {};
                                       })),
              c.taken)
        << c.name;
    if (c.taken) {
      const auto a = call.answer();
      EXPECT_TRUE(a.ok) << a.text;
      EXPECT_EQ(a.text, "null");
      EXPECT_EQ(runs, 1);
    } else {
      // Left to the shell to answer: nothing ran, nothing was answered.
      EXPECT_EQ(call.future.wait_for(0s), std::future_status::timeout) << c.name;
      // The call object still holds its responder here, so the lack of an answer is not hidden by
      // the rejection that follows when the last copy is dropped.
      EXPECT_EQ(runs, 0) << c.name;
    }
  }
}

TEST(PageCommandDispatch, ReturnsAtOnceAndAnswersNullFromAnotherThread) {
  // The command takes no arguments: payloads that are empty, not JSON, not an object or that name
  // another path must all lead to the same answer.
  for (const char* payload : {"", "{}", R"({"path":"/etc","force":true})", "not json", "[1,2]"}) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::thread::id job_thread;
    RecordedCall call("dramabox_clear_login", payload);
    // A handler that ran the job itself would not come back from this line, since the release
    // comes only further down.
    ASSERT_TRUE(handle_page_command_with(call.invoke, SharedJob([&]() -> Result<void> {
                                           job_thread = std::this_thread::get_id();
                                           released.wait();
                                           return {};
                                         })));
    // The handler is back while the job is still blocked.
    EXPECT_EQ(call.future.wait_for(50ms), std::future_status::timeout) << payload;
    release.set_value();
    const auto a = call.answer();
    EXPECT_TRUE(a.ok) << payload;
    EXPECT_EQ(a.text, "null") << payload;
    // Reading job_thread without a lock is sound here: the job wrote it before the answer, and
    // waiting for the answer orders the two threads.
    EXPECT_NE(job_thread, std::this_thread::get_id());
  }
}

TEST(PageCommandDispatch, AFailedOrAbnormalEndRejectsWithItsText) {
  const struct {
    const char* name;
    mx::commands::Job job;
    // The case that throws 42 uses nullptr, as an int has no what() to quote; the page must still
    // get some text.
    const char* text; // nullptr: any text but an empty one
  } cases[] = {
      {"failed", []() -> Result<void> { return mx::Error{"still there"}; }, "still there"},
      {"threw an exception", []() -> Result<void> { throw std::runtime_error("disk on fire"); },
       "disk on fire"},
      {"threw something else", []() -> Result<void> { throw 42; }, nullptr},
  };
  for (const auto& c : cases) {
    RecordedCall call("dramabox_clear_login");
    ASSERT_TRUE(handle_page_command_with(call.invoke, SharedJob(c.job))) << c.name;
    const auto a = call.answer();
    EXPECT_FALSE(a.ok) << c.name;
    if (c.text)
      EXPECT_EQ(a.text, c.text) << c.name;
    else
      EXPECT_FALSE(a.text.empty()) << c.name;
  }
}

// A burst of calls, from several threads at once, while a run is blocked: they
// all join that one run and are all answered when it ends; a call after the end
// starts a run of its own.
TEST(PageCommandDispatch, CallsDuringARunJoinIt) {
  std::atomic<int> runs{0}, active{0}, most_active{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  // One SharedJob serves all the callers, for it is through this object that they find the run in
  // progress.
  const SharedJob job([&]() -> Result<void> {
    const int now = ++active;
    int seen = most_active;
    // Raises the maximum without a lock. When another thread changed most_active first, the failed
    // exchange loads the new value into seen and the loop compares again; it ends once seen is at
    // least now.
    while (now > seen && !most_active.compare_exchange_weak(seen, now)) {
    }
    // Only the first run blocks. A second one started by mistake would end by itself and show up
    // in runs.
    if (++runs == 1)
      released.wait();
    --active;
    return {};
  });

  constexpr int kCalls = 1000;
  std::vector<std::unique_ptr<RecordedCall>> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.push_back(std::make_unique<RecordedCall>("dramabox_clear_login"));
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      // Thread t takes the calls t, t + 4, t + 8 and so on, so the four threads together hand in
      // each call once. t is captured by value because the loop goes on changing it.
      for (int i = t; i < kCalls; i += 4)
        EXPECT_TRUE(handle_page_command_with(calls[i]->invoke, job));
    });
  for (auto& c : callers)
    c.join();
  EXPECT_EQ(calls.back()->future.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(runs, 1);

  release.set_value();
  int answered_null = 0;
  for (auto& c : calls) {
    const auto a = c->answer();
    // The bool counts as 0 or 1; one total is compared at the end, which avoids up to 1000
    // separate failures.
    answered_null += a.ok && a.text == "null";
  }
  EXPECT_EQ(answered_null, kCalls);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(most_active, 1);

  // Made only after every earlier answer is in, so it cannot join the finished run and has to
  // raise runs to 2.
  RecordedCall later("dramabox_clear_login");
  ASSERT_TRUE(handle_page_command_with(later.invoke, job));
  EXPECT_EQ(later.answer().text, "null");
  EXPECT_EQ(runs, 2);
}

TEST(PageCommandDispatch, EveryCallOfAFailedRunGetsItsText) {
  std::promise<void> release;
  auto released = release.get_future().share();
  const SharedJob job([&]() -> Result<void> {
    released.wait();
    return mx::Error{"disk on fire"};
  });
  RecordedCall first("dramabox_clear_login"), second("dramabox_clear_login");
  ASSERT_TRUE(handle_page_command_with(first.invoke, job));
  ASSERT_TRUE(handle_page_command_with(second.invoke, job));
  // Released only after both calls are in; before that the run cannot end, so the second call
  // joins the first one's run.
  release.set_value();
  for (auto* call : {&first, &second}) {
    const auto a = call->answer();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "disk on fire");
  }
}

// The handler clears the login folder it was made for and nothing else; made
// without one, it refuses with the reason.
TEST(PageCommandDispatch, TheHandlerWorksOnTheFolderItWasMadeFrom) {
  TempDir app, elsewhere;
  const struct {
    const char* name;
    // A Result, so that a case can pass the reason why there is no folder in place of a path.
    Result<std::string> login_dir;
    bool ok;
    std::string text;
  } cases[] = {
      {"folder known", app / "cache/dramabox/webview", true, "null"},
      {"no folder", mx::Error{"no folder here"}, false, "no folder here"},
  };
  for (const auto& c : cases) {
    // Both folders get the same content again for each case, since the first case deletes the one
    // under app. The twin under elsewhere is the control that must keep its file.
    for (const auto* dir : {&app, &elsewhere}) {
      fs::create_directories(*dir / "cache/dramabox/webview/Default");
      write_file(*dir / "cache/dramabox/webview/Default/Cookies", "session");
    }
    const auto handler = make_page_command_handler(c.login_dir, mx::app::kClearFailedText);
    RecordedCall call("dramabox_clear_login", R"({"ignored": 1})");
    ASSERT_TRUE(handler(call.invoke)) << c.name;
    const auto a = call.answer();
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.text, c.text) << c.name;
    // Gone when the call succeeded, still there when it was refused: a handler without a folder
    // must not fall back to another one.
    EXPECT_EQ(fs::exists(app / "cache/dramabox/webview"), !c.ok) << c.name;
    EXPECT_TRUE(fs::is_directory(app / "cache/dramabox")) << c.name;
    EXPECT_EQ(read_file(elsewhere / "cache/dramabox/webview/Default/Cookies"), "session") << c.name;
    RecordedCall other("dramabox_login");
    EXPECT_FALSE(handler(other.invoke)) << c.name;
  }
}

// A folder that stays is refused with the given words, the folder and why.
TEST(PageCommandDispatch, AFolderThatStaysIsRefusedWithItsPathAndReason) {
  TempDir dir;
  const auto target = dir / "webview";
  write_file(target, "not a folder");
  RecordedCall call("dramabox_clear_login");
  ASSERT_TRUE(make_page_command_handler(target, mx::app::kClearFailedText)(call.invoke));
  const auto a = call.answer();
  EXPECT_FALSE(a.ok);
  // The expected reason comes from a fresh removal, which fails in the same way because the file
  // is still there. This keeps the system's own wording out of the test.
  EXPECT_EQ(a.text, "无法删除登录文件夹 " + target + "：" +
                        mx::platform::remove_folder_tree(target).error().text);
}

// Beside the executable when the application folder can be written; the folder
// it would move to does not matter then. Without an application folder there
// is no login folder either.
TEST(LoginProfileDir, BesideAWritableApplicationFolderElseItsReason) {
  TempDir app, data;
  // The second data folder is an error, which must not spoil the result while the application
  // folder can be written.
  for (const Result<std::string>& data_dir :
       {Result<std::string>(data.path()), Result<std::string>(mx::Error{"no data folder"})}) {
    const auto dir = login_profile_dir(app.path(), data_dir, mx::app::login_folder());
    ASSERT_TRUE(dir.ok());
    // Compared as paths and not as strings, because on Windows the separators may differ while the
    // path is the same.
    EXPECT_TRUE(fs::path(*dir) == fs::path(app / "cache/dramabox/webview")) << *dir;
  }
  // The data folder is known here, yet it must not serve as a substitute: the application folder's
  // error is passed on unchanged.
  const auto none =
      login_profile_dir(mx::Error{"no application folder"}, data.path(), mx::app::login_folder());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, "no application folder");
  EXPECT_FALSE(fs::exists(app / "cache")); // nothing created
}

// ---- the clearing job ---------------------------------------------------------------

TEST(ClearLoginProfile, AbsentFolderEndsAtOnce) {
  TempDir dir;
  SleepLog log;
  EXPECT_TRUE(clear_login_profile(dir / "cache/dramabox/webview", log.sleeper()).ok());
  EXPECT_TRUE(log.sleeps.empty());
  EXPECT_FALSE(fs::exists(dir / "cache")); // nothing created
}

TEST(ClearLoginProfile, RemovesTheFolderAndKeepsItsParents) {
  TempDir dir;
  const auto target = dir / "cache/dramabox/webview";
  write_file(target + "/a/b/f", "x");
  write_file(target + "/g", "y");
  write_file(dir / "cache/dramabox/keep", "z");

  SleepLog log;
  EXPECT_TRUE(clear_login_profile(target, log.sleeper()).ok());
  // No pause means that the first attempt was enough; the wait belongs only after a failed one.
  EXPECT_TRUE(log.sleeps.empty());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(dir / "cache/dramabox/keep"), "z");

  // Also when the parents are left empty.
  fs::remove(dir / "cache/dramabox/keep");
  fs::create_directories(target);
  EXPECT_TRUE(clear_login_profile(target, log.sleeper()).ok());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_directory(dir / "cache/dramabox"));
}

// What stays says so: the folder and the last removal's error (the words are
// the system's).
TEST(ClearLoginProfile, PlainFileAtTheTargetIsTriedTenTimesStaysAndFails) {
  TempDir dir;
  const auto target = dir / "cache/dramabox/webview";
  write_file(target, "not a folder");

  SleepLog log;
  const auto cleared = clear_login_profile(target, log.sleeper());
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().text, mx::platform::remove_folder_tree(target).error().text);
  EXPECT_NE(cleared.error().text.find("(os error "), std::string::npos) << cleared.error().text;
  // Ten failed attempts with a pause of 200 ms after each, the last included: 2 s in real use, but
  // no time here as the sleeper only records.
  EXPECT_EQ(log.sleeps, std::vector<std::chrono::milliseconds>(10, 200ms));
  EXPECT_EQ(read_file(target), "not a folder");
}

// Gone by other hands during the last pause: gone all the same.
TEST(ClearLoginProfile, ATargetRemovedByOthersAfterTheLastAttemptCounts) {
  TempDir dir;
  const auto target = dir / "cache/dramabox/webview";
  write_file(target, "held");

  SleepLog log;
  log.on_sleep = [&] {
    // The tenth pause comes after the tenth and last attempt, so no further removal can explain
    // the success; the target has to be looked at once more after the pause.
    if (log.sleeps.size() == 10)
      fs::remove(target);
  };
  EXPECT_TRUE(clear_login_profile(target, log.sleeper()).ok());
  EXPECT_EQ(log.sleeps.size(), 10u);
}

TEST(ClearLoginProfile, ATargetThatBecomesRemovableGoesAtTheNextAttempt) {
  TempDir dir;
  const auto target = dir / "cache/dramabox/webview";
  write_file(target, "held");

  SleepLog log;
  log.on_sleep = [&] {
    if (log.sleeps.size() == 3) { // released: now a folder that can go
      // The file has to go first, as create_directories cannot make a folder where a file stands.
      fs::remove(target);
      fs::create_directories(target + "/Default");
    }
  };
  EXPECT_TRUE(clear_login_profile(target, log.sleeper()).ok());
  // Three failed attempts gave three pauses; the fourth removes the folder and must end the loop
  // without another pause.
  EXPECT_EQ(log.sleeps.size(), 3u);
  EXPECT_FALSE(fs::exists(target));
}

} // namespace
