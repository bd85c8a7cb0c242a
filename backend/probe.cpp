#include "backend/probe.h"

#include "platform/json.h"
#include "platform/net.h"

#include <thread>

namespace mx::backend {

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
