/*
 * Polls a loopback port until the backend answers as healthy, its process ends or time runs out.
 * wait_for_backend runs one probe_health per cycle, then asks the slot whether the process still
 * lives, and only then believes the answer. A probe connects, waits until the accepting socket is
 * known to be the backend's, sends the request and judges the answer as it grows. One deadline,
 * fixed by the caller, bounds all these steps.
 */
#include "backend/probe.h"

#include "platform/net.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace mx::backend {

namespace {

using Clock = std::chrono::steady_clock;

// Judged on the bytes as they came: decoding invalid UTF-8 with replacements
// never adds or removes an ASCII byte, so the verdict would be the same.
bool contains_folded(std::string_view bytes, std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(bytes.begin(), bytes.end(), word.begin(), word.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != bytes.end();
}

// The header among the answer's headers, in any case.
bool says_token_taken(std::string_view answer) {
  // Cut at the blank line so that body text cannot pass for a header; without a blank line the
  // whole answer is searched.
  const auto head = answer.substr(0, answer.find("\r\n\r\n"));
  // The line break and the colon pin down the full header name, so a longer name that merely
  // contains it does not match.
  return contains_folded(head, "\r\n" + std::string(kTokenTakenHeader) + ":");
}

} // namespace

bool is_healthy_answer(std::string_view bytes) {
  return !bytes.empty() && bytes.find("200") != std::string_view::npos &&
         contains_folded(bytes, "\"ok\"");
}

std::string health_request(std::string_view token) {
  std::string request(kHealthRequest);
  // Inserting before an existing header keeps the token above the blank line that ends the
  // request. kHealthRequest must go on containing "Connection:", since insert throws when the
  // search finds nothing.
  if (!token.empty())
    request.insert(request.find("Connection:"),
                   std::string(kTokenHeader) + ": " + std::string(token) + "\r\n");
  return request;
}

ProbeResult probe_health(std::uint16_t port, Clock::time_point deadline,
                         const ServerEndCheck& server_end, std::string_view token) {
  using End = ProbeResult::End;
  using platform::IoStatus;
  auto stream = platform::TcpStream::connect_loopback(port, deadline);
  if (!stream)
    return {false, End::NoConnection};

  // Judged before anything is sent: a server that has answered and closed leaves
  // no holder to look at, one that waits for the request is still holding it.
  const auto local_port = stream->local_port();
  if (!local_port)
    return {false, End::Failed};
  // The server's port comes first, this side's second; together they single out this connection
  // among others to the same port.
  const platform::LoopbackConnection connection{port, *local_port};
  // Capped separately from the deadline, so one connection nobody accepts cannot use up the time
  // for further cycles.
  const auto accept_until = std::min(deadline, Clock::now() + kProbeIoTimeout);
  // Pauses run 1, 2, 4, 8, 16 and 32 ms, then stay at 32.
  for (Clock::duration pause = kAcceptPollFirst;;
       pause = std::min<Clock::duration>(pause * 2, kAcceptPollLast)) {
    const auto holder = server_end(connection);
    if (holder == platform::ServerEnd::Held)
      break;
    if (holder == platform::ServerEnd::Foreign)
      return {false, End::Foreign};
    const auto now = Clock::now();
    if (now >= accept_until)
      return {false, now >= deadline ? End::Deadline : End::Idle};
    std::this_thread::sleep_for(std::min(pause, accept_until - now));
  }

  const std::string whole = health_request(token);
  std::string_view request = whole;
  while (!request.empty()) {
    const auto sent = stream->send(request.data(), request.size(), deadline);
    if (sent.status == IoStatus::TimedOut)
      return {false, End::Deadline};
    // A successful send of zero bytes counts as failure, because the loop would otherwise repeat
    // without progress.
    if (sent.status != IoStatus::Ok || sent.bytes == 0)
      return {false, End::Failed};
    request.remove_prefix(sent.bytes);
  }

  std::string answer;
  char buffer[kReadChunk];
  for (;;) {
    // A quiet backend gets kProbeIoTimeout per read, never past the deadline.
    const auto until = std::min(deadline, Clock::now() + kProbeIoTimeout);
    // Never zero: the loop returns once the answer reaches kAnswerCap, so at most 65536 bytes are
    // held.
    const auto room = std::min(sizeof buffer, kAnswerCap - answer.size());
    const auto got = stream->recv(buffer, room, until);
    if (got.status == IoStatus::Ok) {
      answer.append(buffer, got.bytes);
      // The whole answer is searched after each read, so a mark split between two reads is still
      // found.
      if (is_healthy_answer(answer))
        return {true, End::Settled, !token.empty() && says_token_taken(answer)};
      if (answer.size() >= kAnswerCap)
        return {false, End::Cap};
      continue;
    }
    if (got.status == IoStatus::Failed)
      return {false, End::Failed};
    const auto end = got.status == IoStatus::Closed ? End::Closed
                     : Clock::now() >= deadline     ? End::Deadline
                                                    : End::Idle;
    const bool healthy = is_healthy_answer(answer);
    return {healthy, end, healthy && !token.empty() && says_token_taken(answer)};
  }
}

WaitOutcome wait_for_backend(std::uint16_t port, Clock::time_point deadline, BackendSlot& slot,
                             std::string_view token) {
  // Empty and Running both yield nothing here, so the wait goes on.
  auto exit_check = [&]() -> std::optional<WaitOutcome> {
    const auto held = slot.state();
    if (held.kind == SlotState::Kind::Ended)
      return WaitOutcome{WaitOutcome::Kind::Exited, held.status};
    if (held.kind == SlotState::Kind::Closed)
      return WaitOutcome{WaitOutcome::Kind::Stopped, {}};
    return std::nullopt;
  };
  const ServerEndCheck server_end = [&slot](const platform::LoopbackConnection& connection) {
    return slot.server_end_of(connection);
  };
  for (;;) {
    if (Clock::now() >= deadline)
      return {WaitOutcome::Kind::TimedOut, {}};
    // The reason a probe ended is not looked at: each unhealthy result, Foreign included, leads to
    // another cycle.
    const auto probed = probe_health(port, deadline, server_end, token);
    // A backend that ended after its answer is no backend to hand over.
    if (auto ended = exit_check())
      return *ended;
    if (probed.healthy)
      return {WaitOutcome::Kind::Ready, {}, probed.token_taken};
    // Cut to the time left, so the check at the top of the loop reports the time-out promptly. If
    // the deadline has just passed the duration is negative and there is no sleep.
    std::this_thread::sleep_for(std::min<Clock::duration>(kProbePause, deadline - Clock::now()));
  }
}

} // namespace mx::backend
