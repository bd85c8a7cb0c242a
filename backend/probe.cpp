#include "backend/probe.h"

#include "platform/net.h"

#include <thread>

namespace mx::backend {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence at the start of `s`, or 0. An ill-formed one
// is replaced as a whole maximal prefix, never swallowing the byte that breaks it.
std::size_t valid_sequence(std::string_view s, std::size_t& maximal_prefix) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  maximal_prefix = 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (b0 < 0x80)
    return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0)
      lo = 0xA0; // overlong
    if (b0 == 0xED)
      hi = 0x9F; // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90; // overlong
    if (b0 == 0xF4)
      hi = 0x8F; // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size())
      return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok)
      return 0;
    maximal_prefix = i + 1;
  }
  return len;
}

} // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t prefix = 1;
    const auto n = valid_sequence(bytes, prefix);
    if (n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(prefix);
    }
  }
  return out;
}

bool is_healthy_answer(std::string_view bytes) {
  auto text = decode_utf8_lossy(bytes);
  if (text.empty() || text.find("200") == std::string::npos)
    return false;
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text.find("\"ok\"") != std::string::npos;
}

bool probe_health(std::uint16_t port) {
  using platform::IoStatus;
  auto stream = platform::TcpStream::connect_loopback(port);
  if (!stream)
    return false;
  (void)stream->set_recv_timeout(kProbeIoTimeout);
  (void)stream->set_send_timeout(kProbeIoTimeout);

  std::string_view request = kHealthRequest;
  while (!request.empty()) {
    const auto sent = stream->send(request.data(), request.size());
    if (sent.status == IoStatus::Interrupted)
      continue;
    if (sent.status != IoStatus::Ok || sent.bytes == 0)
      return false;
    request.remove_prefix(sent.bytes);
  }

  std::string answer;
  char buffer[kReadChunk];
  for (;;) {
    const auto got = stream->recv(buffer, sizeof buffer);
    if (got.status == IoStatus::Ok) {
      answer.append(buffer, got.bytes);
      continue;
    }
    if (got.status == IoStatus::Interrupted)
      continue;
    if (got.status == IoStatus::Failed)
      return false;
    break; // closed by the backend, or a read time-out: judge what came
  }
  return is_healthy_answer(answer);
}

WaitOutcome wait_for_backend(std::uint16_t port, std::chrono::steady_clock::time_point deadline,
                             BackendSlot& slot) {
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      return {WaitOutcome::Kind::TimedOut, {}};
    if (probe_health(port))
      return {WaitOutcome::Kind::Ready, {}};
    const auto status = slot.has_exited();
    if (status.kind == SlotStatus::Kind::Ended)
      return {WaitOutcome::Kind::Exited, status.status};
    if (status.kind == SlotStatus::Kind::Closed)
      return {WaitOutcome::Kind::Stopped, {}};
    std::this_thread::sleep_for(kProbePause);
  }
}

} // namespace mx::backend
