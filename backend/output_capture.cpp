/*
 * Carries a child's output from a pipe to the log and standard error on a detached thread, keeping
 * the latest lines in memory. LineSplitter turns each chunk into lines; a callback adds every line
 * escaped to a batch and unescaped to the tail, and the batch is written once per chunk. The
 * thread and the OutputCapture object own Shared together, so either may go first. The launcher's
 * own write end has to be closed before last_line(), or the pipe cannot end and the wait runs to
 * its limit.
 */
#include "backend/output_capture.h"

#include "backend/failure_detail.h"
#include "platform/json.h"
#include "platform/stdio.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace mx::backend {

namespace {

constexpr std::size_t kTailLines = 50;
constexpr std::size_t kReadChunk = 64 * 1024;

// Drops the bytes of a UTF-8 sequence that a cut left unfinished.
void drop_unfinished_sequence(std::string& s) {
  // Four bytes is the longest UTF-8 sequence, so the lead byte is within this reach. A string
  // ending in e2 82 needs 3 bytes but has 2, so both go; one ending in e2 82 ac is complete and
  // stays.
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    const auto b = static_cast<unsigned char>(s[s.size() - back]);
    if ((b & 0xc0) == 0x80)
      continue; // a continuation byte: look further back for its lead
    const std::size_t need = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    if (need > back)
      s.resize(s.size() - back);
    return;
  }
}

// The length of the valid UTF-8 sequence of two or more bytes that `s` starts
// with; 0 when it starts with none. A valid sequence decodes to itself.
std::size_t multibyte_sequence(std::string_view s) {
  // Reads the first byte unchecked, so the caller must not pass an empty view.
  const auto b = static_cast<unsigned char>(s[0]);
  const std::size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
  const auto seq = s.substr(0, len);
  // The size test covers a sequence cut off by the end of the line: e2 82 alone asks for 3 bytes,
  // has 2, and gives 0.
  return len > 0 && s.size() >= len && decode_utf8_lossy(seq) == seq ? len : 0;
}

} // namespace

std::string escape_output_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    const std::size_t len = b >= 0x80 ? multibyte_sequence(line.substr(i)) : 0;
    // A C1 control is U+0080..U+009F: "\xc2" here, its second byte alone next.
    const bool c1 = len == 2 && b == 0xc2 && static_cast<unsigned char>(line[i + 1]) < 0xa0;
    if ((b >= 0x20 && b < 0x7f) || b == '\t') {
      out += line[i++];
    } else if (len > 0 && !c1) {
      out.append(line, i, len);
      i += len;
    } else {
      out += "\\x";
      append_hex_byte(out, b);
      // Moves on by one byte, not by the length the lead byte promised, so good text after a bad
      // lead survives: in e2 41 only e2 is escaped and the "A" is kept.
      ++i;
    }
  }
  return out;
}

// ---- lines -----------------------------------------------------------------------

void LineSplitter::emit(const std::function<void(std::string_view)>& line) {
  // Done on the joined line because the "\r" may have come in an earlier chunk than its "\n".
  if (!partial_.empty() && partial_.back() == '\r')
    partial_.pop_back();
  line(partial_);
  partial_.clear();
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const auto piece = bytes.substr(0, nl);
    const auto rest = nl == std::string_view::npos ? std::string_view{} : bytes.substr(nl + 1);
    // The start of this line was already handed on, so its remainder is dropped up to the line
    // feed and produces no second line.
    if (skipping_) {
      skipping_ = nl == std::string_view::npos;
    } else if (partial_.size() + piece.size() > cap_) {
      // partial_ never holds more than cap_ bytes here, so the subtraction cannot wrap. With a cap
      // of 10, 8 bytes held and a piece of 5, two more are taken; a line of exactly 10 goes the
      // ordinary way.
      partial_.append(piece.substr(0, cap_ - partial_.size()));
      // Has to come before the mark is added, since the cut may fall inside a character.
      drop_unfinished_sequence(partial_);
      partial_ += "…";
      line(partial_);
      partial_.clear();
      // When the line feed was in this chunk the excess is already behind us, and the next line
      // starts normally.
      skipping_ = nl == std::string_view::npos;
    } else {
      partial_.append(piece);
      if (nl != std::string_view::npos)
        emit(line);
    }
    bytes = rest;
  }
}

void LineSplitter::finish(const std::function<void(std::string_view)>& line) {
  if (!partial_.empty())
    emit(line);
  skipping_ = false;
}

// ---- the backend's output -------------------------------------------------------------

struct OutputCapture::Shared {
  std::shared_ptr<BackendLog> log;
  platform::PipeEnd read;
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  std::deque<std::string> tail;

  void run() {
    LineSplitter splitter(log->line_cap());
    std::string buf(kReadChunk, '\0');
    std::string batch; // escaped, for the log and standard error
    auto add = [&](std::string_view line) {
      batch += escape_output_line(line);
      batch += '\n';
      // Guards the tail, which last_line() copies from another thread; the batch belongs to this
      // thread alone and needs no lock.
      std::lock_guard lock(mutex);
      tail.emplace_back(line);
      if (tail.size() > kTailLines)
        tail.pop_front();
    };
    auto pass_on = [&] {
      if (batch.empty())
        return;
      log->write_lines(batch);
      platform::write_stderr_now(batch);
      batch.clear();
    };
    for (;;) {
      const auto got = platform::read_pipe(read, buf.data(), buf.size());
      // A read error ends the capture just as the end of the stream does.
      if (!got || *got == 0)
        break;
      splitter.feed(std::string_view(buf.data(), *got), add);
      pass_on();
    }
    // Comes before ended is set, so a last line without a line feed is already in the tail when
    // last_line() wakes.
    splitter.finish(add);
    pass_on();
    read.close();
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

std::unique_ptr<OutputCapture> OutputCapture::start(std::shared_ptr<BackendLog> log) {
  auto pipe = platform::make_pipe();
  if (!pipe)
    return nullptr;
  auto shared = std::make_shared<Shared>();
  shared->log = std::move(log);
  shared->read = std::move(pipe->read);
  try {
    // Detached: a helper of the backend that keeps the pipe open keeps its
    // reader, and nothing waits for either.
    std::thread([shared] { shared->run(); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<OutputCapture>(new OutputCapture(shared, std::move(pipe->write)));
}

OutputCapture::~OutputCapture() = default;

std::string OutputCapture::last_line(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  // Returns at once if the output has already ended; on a time-out the lines gathered so far are
  // used.
  shared_->changed.wait_for(lock, limit, [this] { return shared_->ended; });
  return last_meaningful_line(std::vector<std::string>(shared_->tail.begin(), shared_->tail.end()));
}

} // namespace mx::backend
