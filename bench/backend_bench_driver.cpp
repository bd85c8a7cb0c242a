// Runs the backend supervisor alone, against a window that only notes when it is
// told to navigate, for bench/backend_bench.py.
//
//   backend_bench_driver APP_DIR [--wait-signal]
//
// Prints "navigate_ns=<CLOCK_MONOTONIC ns>" (0 when the run failed) on stdout.
// With --wait-signal it then keeps the backend until SIGTERM or SIGINT and stops
// it as the exit event does.
#include "app/identity.h"
#include "backend/slot.h"
#include "backend/supervisor.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

class NullWindow : public mx::shell::WebWindow {
public:
  const std::string& label() const override { return label_; }
  mx::Result<void> navigate(const std::string&) override {
    navigated_at = std::chrono::steady_clock::now().time_since_epoch();
    return {};
  }
  mx::Result<void> show_status(const std::string&) override { return {}; }
  mx::Result<void> present(const std::string&) override { return {}; }
  bool closed() const override { return false; }
  std::chrono::nanoseconds navigated_at{0};

private:
  std::string label_ = "main";
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s APP_DIR [--wait-signal]\n", argv[0]);
    return 2;
  }
  const bool wait_signal = argc > 2 && std::strcmp(argv[2], "--wait-signal") == 0;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  if (wait_signal)
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto slot = std::make_shared<mx::backend::BackendSlot>();
  auto window = std::make_shared<NullWindow>();
  mx::backend::supervise_backend(
      slot, window,
      mx::backend::SuperviseOptions{.texts = mx::app::backend_texts(),
                                    .app_dir = std::string(argv[1]),
                                    .log = std::make_shared<mx::backend::BackendLog>(
                                        std::string(argv[1]) + "/logs", stderr)});
  std::printf("navigate_ns=%lld\n", static_cast<long long>(window->navigated_at.count()));
  std::fflush(stdout);

  if (wait_signal) {
    int sig = 0;
    sigwait(&stop, &sig);
  }
  slot->close_and_kill();
  return 0;
}
