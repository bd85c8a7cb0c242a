#include "shell/page_watch.h"

#include <algorithm>

namespace mx::shell {

HandoverWatch::HandoverWatch(std::string start_origin, NowFn now)
    : start_origin_(std::move(start_origin)), now_(std::move(now)) {}

HandoverWatch::Step HandoverWatch::stop() {
  target_.clear();
  target_origin_.clear();
  loads_ = 0;
  return {};
}

HandoverWatch::Step HandoverWatch::give_up() {
  Step step = stop();
  step.gave_up = true;
  return step;
}

HandoverWatch::Step HandoverWatch::check_at(Clock::time_point when) {
  due_ = std::min(when, deadline_);
  Step step;
  step.due_in = std::max(Clock::duration::zero(), due_ - now_());
  return step;
}

HandoverWatch::Step HandoverWatch::load_again() {
  if (loads_ >= kMaxLoads)
    return give_up();
  ++loads_;
  Step step = check_at(now_() + kCommitBound * loads_);
  step.load = true;
  return step;
}

HandoverWatch::Step HandoverWatch::start(std::string url, std::string origin) {
  stop();
  target_ = std::move(url);
  target_origin_ = std::move(origin);
  deadline_ = now_() + kGiveUpAfter;
  return load_again();
}

HandoverWatch::Step HandoverWatch::on_committed(std::string_view origin) {
  if (!active())
    return {};
  // Arrived, or the page went on where its server sent it.
  if (origin == target_origin_ || origin != start_origin_)
    return stop();
  // The start page committed after the navigate and took its place.
  return load_again();
}

HandoverWatch::Failure HandoverWatch::on_failed(bool cancelled) {
  // Replaced by a newer load, ours or another: that one is watched instead.
  if (!active() || cancelled)
    return {false, {}};
  if (loads_ >= kMaxLoads)
    return {true, give_up()};
  // Keep what the window shows and ask again shortly.
  return {true, check_at(now_() + kRetryAfterFailure)};
}

HandoverWatch::Step HandoverWatch::on_due(bool page_process_responsive) {
  if (!active())
    return {};
  // Early (a timer of the engine's that ran ahead of this clock): wait the rest.
  if (now_() < due_)
    return check_at(due_);
  if (now_() >= deadline_)
    return give_up();
  Step step = load_again();
  // A page process that stopped answering would swallow the next load as well.
  step.restart_page_process = step.load && !page_process_responsive;
  return step;
}

bool ReloadBudget::take() {
  const auto now = now_();
  std::erase_if(recent_, [&](auto at) { return now - at >= kSpan; });
  if (recent_.size() >= kMax)
    return false;
  recent_.push_back(now);
  return true;
}

} // namespace mx::shell
