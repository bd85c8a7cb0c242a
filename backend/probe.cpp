#include "backend/probe.h"

#include "platform/net.h"
#include "platform/port_owner.h"
#include "platform/process_tree.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace mx::backend {

namespace {

using Clock = std::chrono::steady_clock;

// Judged on the bytes as they came: decoding invalid UTF-8 with replacements
// never adds or removes an ASCII byte, so the verdict would be the same.
bool contains_quoted_ok(std::string_view bytes) {
  static constexpr std::string_view kWord = "\"ok\"";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(bytes.begin(), bytes.end(), kWord.begin(), kWord.end(),
                     [&](char a, char b) { return lower(a) == b; }) != bytes.end();
}

} // namespace

bool is_healthy_answer(std::string_view bytes) {
  return !bytes.empty() && bytes.find("200") != std::string_view::npos && contains_quoted_ok(bytes);
}

ProbeResult probe_health(std::uint16_t port, Clock::time_point deadline) {
  using End = ProbeResult::End;
  using platform::IoStatus;
  auto stream = platform::TcpStream::connect_loopback(port, deadline);
  if (!stream)
    return {false, End::NoConnection};

  std::string_view request = kHealthRequest;
  while (!request.empty()) {
    const auto sent = stream->send(request.data(), request.size(), deadline);
    if (sent.status == IoStatus::TimedOut)
      return {false, End::Deadline};
    if (sent.status != IoStatus::Ok || sent.bytes == 0)
      return {false, End::Failed};
    request.remove_prefix(sent.bytes);
  }

  std::string answer;
  char buffer[kReadChunk];
  for (;;) {
    // A quiet backend gets kProbeIoTimeout per read, never past the deadline.
    const auto until = std::min(deadline, Clock::now() + kProbeIoTimeout);
    const auto room = std::min(sizeof buffer, kAnswerCap - answer.size());
    const auto got = stream->recv(buffer, room, until);
    if (got.status == IoStatus::Ok) {
      answer.append(buffer, got.bytes);
      if (is_healthy_answer(answer))
        return {true, End::Settled};
      if (answer.size() >= kAnswerCap)
        return {false, End::Cap};
      continue;
    }
    if (got.status == IoStatus::Failed)
      return {false, End::Failed};
    const auto end = got.status == IoStatus::Closed ? End::Closed
                     : Clock::now() >= deadline     ? End::Deadline
                                                    : End::Idle;
    return {is_healthy_answer(answer), end};
  }
}

WaitOutcome wait_for_backend(std::uint16_t port, Clock::time_point deadline, BackendSlot& slot,
                             long tree_root) {
  auto exit_check = [&]() -> std::optional<WaitOutcome> {
    const auto held = slot.state();
    if (held.kind == SlotState::Kind::Ended)
      return WaitOutcome{WaitOutcome::Kind::Exited, held.status};
    if (held.kind == SlotState::Kind::Closed)
      return WaitOutcome{WaitOutcome::Kind::Stopped, {}};
    return std::nullopt;
  };
  for (;;) {
    if (Clock::now() >= deadline)
      return {WaitOutcome::Kind::TimedOut, {}};
    if (probe_health(port, deadline).healthy) {
      // A dead backend's port may answer for someone else: the exit comes first.
      if (auto ended = exit_check())
        return *ended;
      if (platform::loopback_listener_held_by(port, platform::process_tree(tree_root)))
        return {WaitOutcome::Kind::Ready, {}};
    } else if (auto ended = exit_check()) {
      return *ended;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kProbePause, deadline - Clock::now()));
  }
}

} // namespace mx::backend
