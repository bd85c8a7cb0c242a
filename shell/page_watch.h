// What the shell watches in its window, decided apart from any engine and any
// real clock: the hand-over load until it arrives, and reloads after crashes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mx::shell {

using Clock = std::chrono::steady_clock;
using NowFn = std::function<Clock::time_point()>;

// A navigate's load can be lost or stall (overtaken by the start page, refused by
// a backend not quite up, stuck in a late page process). Each load gets a longer
// bound to commit in, and the page is asked for again until it commits, the
// loads run out or kGiveUpAfter has passed: a page that never answers ends in a
// word on the start page, whatever the engine's own time-outs.
class HandoverWatch {
public:
  static constexpr int kMaxLoads = 5;
  static constexpr std::chrono::seconds kCommitBound{5}; // times the number of the load
  static constexpr std::chrono::milliseconds kRetryAfterFailure{1000};
  static constexpr std::chrono::seconds kGiveUpAfter{40};

  // What the engine does next; each field independent of the others.
  struct Step {
    bool restart_page_process = false; // first: the page process stopped answering
    bool load = false;                 // load target()
    // Call on_due() once this has passed; replaces any earlier request. None:
    // drop any earlier request.
    std::optional<Clock::duration> due_in;
    // The loads ran out without the page arriving: the window should say so
    // rather than show a blank or an engine's error page.
    bool gave_up = false;
  };

  HandoverWatch(std::string start_origin, NowFn now);

  Step start(std::string url, std::string origin);
  // A page of `origin` committed in the top frame.
  Step on_committed(std::string_view origin);
  // A top-frame load failed, ours or where its server sent it. `handled` tells
  // the engine to keep what it shows: the watch asks again, or gives up.
  struct Failure {
    bool handled = false;
    Step step;
  };
  Failure on_failed(bool cancelled);
  Step on_due(bool page_process_responsive);
  // The load went where the window does not go: nothing to wait for.
  Step give_up();

  bool active() const { return !target_.empty(); }
  const std::string& target() const { return target_; }
  const std::string& target_origin() const { return target_origin_; }
  int loads() const { return loads_; }

private:
  Step stop();
  Step load_again();
  Step check_at(Clock::time_point when);

  std::string start_origin_;
  NowFn now_;
  std::string target_, target_origin_;
  int loads_ = 0;
  Clock::time_point due_{}, deadline_{};
};

// A page that keeps killing its page process would otherwise reload forever:
// at most kMax reloads within kSpan.
class ReloadBudget {
public:
  static constexpr std::size_t kMax = 3;
  static constexpr std::chrono::seconds kSpan{30};
  explicit ReloadBudget(NowFn now) : now_(std::move(now)) {}
  // True, and counted, when a reload may happen now.
  bool take();

private:
  NowFn now_;
  std::vector<Clock::time_point> recent_;
};

} // namespace mx::shell
