// The backend's log and the reason a failed start shows: the line picked from
// the backend's output, the status text, the escaping and splitting of lines,
// the bounded file and its rotation, and the capture of a real pipe.
#include "app/identity.h"
#include "backend/failure_detail.h"
#include "backend/output_capture.h"
#include "platform/fs.h"
#include "tests/support/err_capture.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mx::backend {
namespace {

using test::ErrCapture;
using test::read_file;
using test::TempDir;

// The string constructor repeats a single char only, so a character of several bytes such as 错
// needs this loop; an n of 0 gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

// The cases pin an order of choice: the last traceback header wins, and after it the first line
// that is not indented, which is the exception. Where no such line follows, or there is no
// traceback, the last line that is not blank is taken. The chosen line is then tidied: its indent
// goes and runs of blanks shrink to one space, so "ERROR:    [Errno 98]" becomes "ERROR: [Errno
// 98]".
TEST(LastMeaningfulLine, PicksTheLineThatSaysWhy) {
  // 401 characters, which must stay above kDetailCap. The expected text is the E and kDetailCap -
  // 1 times x, then the mark, so the mark comes on top of the cap. The case with 300 wide
  // characters likewise needs a cap below 300.
  const std::string long_line = std::string("E").append(400, 'x');
  const struct {
    const char* name;
    // Oldest line first: the choice depends on what comes after a traceback header, so the order
    // matters.
    std::vector<std::string> tail;
    std::string expected;
  } cases[] = {
      {"traceback: its exception line, not what follows it",
       {"INFO:     Started server process [12]", "Traceback (most recent call last):",
        "  File \"/app/server/app.py\", line 3, in <module>", "    from starlette import x",
        "ModuleNotFoundError: No module named 'starlette'", "", "  "},
       "ModuleNotFoundError: No module named 'starlette'"},
      {"traceback followed by the launcher's tooling noise",
       {"Traceback (most recent call last):", "  File \"a.py\", line 1, in <module>",
        "KeyError: 'QUARN_STATIC'", "Exception ignored in atexit callback"},
       "KeyError: 'QUARN_STATIC'"},
      {"chained tracebacks: the last one's exception",
       {"Traceback (most recent call last):", "  File \"a.py\", line 1", "ValueError: first", "",
        "During handling of the above exception, another exception occurred:", "",
        "Traceback (most recent call last):", "  File \"a.py\", line 3", "OSError: second"},
       "OSError: second"},
      {"syntax error: the caret lines are part of the traceback",
       {"Traceback (most recent call last):", "  File \"/app/server/app.py\", line 7",
        "    def broken(:", "               ^", "SyntaxError: invalid syntax"},
       "SyntaxError: invalid syntax"},
      {"traceback cut short: the last line there is",
       {"Traceback (most recent call last):", "  File \"a.py\", line 1, in <module>"},
       "File \"a.py\", line 1, in <module>"},
      {"plain lines: the last one",
       {"starting", "ERROR:    [Errno 98] address already in use"},
       "ERROR: [Errno 98] address already in use"},
      {"a blank tail is passed over",
       {"fatal: no config", "", "   ", "\t", "\r"},
       "fatal: no config"},
      {"nothing but blanks", {"", "  "}, ""},
      {"no output at all", {}, ""},
      {"colour codes and controls go", {"\x1b[31mERROR\x1b[0m:\tboom\x07"}, "ERROR: boom"},
      {"a very long line is cut with a mark",
       {long_line},
       std::string("E").append(kDetailCap - 1, 'x').append("…")},
      {"exactly the cap is not cut", {std::string(kDetailCap, 'y')}, std::string(kDetailCap, 'y')},
      {"the cap counts characters, not bytes", {repeat("错", 300)}, repeat("错", kDetailCap) + "…"},
      {"bidirectional overrides and isolates go",
       {"Error: \xe2\x80\xae evil \xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\xaa"
        "done\xe2\x80\xac"},
       "Error: evil x done"},
      {"invalid UTF-8 reads as U+FFFD",
       {"bad \xff\xfe byte \xe9\x94"},
       "bad \xEF\xBF\xBD\xEF\xBF\xBD byte \xEF\xBF\xBD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_meaningful_line(c.tail), c.expected) << c.name;
}

TEST(FailureStatusText, FailureFirstThenTheLineThenTheLog) {
  // An empty last_line or log_path stands for a part that is not known. It must vanish together
  // with its newline, and for the path with its label too, so that with both empty the failure
  // stands alone without a trailing line break.
  const struct {
    const char* last_line;
    const char* log_path;
    const char* expected;
  } cases[] = {
      {"ModuleNotFoundError: x", "/s/backend.log",
       "后台退出了：exit code: 1\nModuleNotFoundError: x\n日志：/s/backend.log"},
      {"", "/s/backend.log", "后台退出了：exit code: 1\n日志：/s/backend.log"},
      {"ModuleNotFoundError: x", "", "后台退出了：exit code: 1\nModuleNotFoundError: x"},
      {"", "", "后台退出了：exit code: 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure_status_text("后台退出了：exit code: 1", c.last_line, "日志：", c.log_path),
              c.expected);
}

TEST(UtcTimeText, CivilDates) {
  using namespace std::chrono;
  // The values sit on the edges of the calendar sum. 951782400 is exactly 11016 days of 86400
  // seconds, so it must give midnight on the leap day of a century year that divides by 400.
  // 1709251199 is the last second of a leap day; one second more would be 1 March.
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {1797583862, "2026-12-18T08:51:02Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utc_time_text(system_clock::time_point(seconds(c.seconds))), c.text);
}

// What reaches a terminal or the log of a backend's line: nothing that a
// terminal takes as a control, and nothing that is not valid UTF-8.
TEST(EscapeOutputLine, ControlsAndInvalidBytesAreWrittenOut) {
  const struct {
    const char* name;
    // std::string and not const char*, since one line holds a NUL, and its length of 6 is given
    // for that reason. Literals such as "\x9b" "2J" are split because a hex escape takes every hex
    // digit that follows it. Invalid bytes are written out one by one, whereas
    // last_meaningful_line replaces them with U+FFFD. The no-break space, c2 a0, stays although it
    // shares its first byte with the C1 controls: it is the first character after their range.
    std::string line, expected;
  } cases[] = {
      {"text, tabs and wide characters stay", "INFO:\tready 错 \xf0\x9f\x98\x80 \xc2\xa0.",
       "INFO:\tready 错 \xf0\x9f\x98\x80 \xc2\xa0."},
      {"OSC: the terminal's title", "\x1b]0;owned\x07x", "\\x1b]0;owned\\x07x"},
      {"OSC 52: a clipboard write", "\x1b]52;c;aGk=\x1b\\", "\\x1b]52;c;aGk=\\x1b\\"},
      {"screen clear and cursor home", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"other C0 controls, DEL", std::string("a\0b\rc\x7f", 6), "a\\x00b\\x0dc\\x7f"},
      {"C1 as a raw byte",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"C1 in UTF-8",
       "\xc2\x9b"
       "2J \xc2\x85",
       "\\xc2\\x9b2J \\xc2\\x85"},
      {"invalid UTF-8: stray, overlong, surrogate, past U+10FFFF, cut short",
       "\xff\xfe \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe9\x94",
       "\\xff\\xfe \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 \\xe9\\x94"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape_output_line(c.line), c.expected) << c.name;
}

// Feeds `chunks` and returns the lines handed on, the end of stream included.
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t cap) {
  // One splitter for all chunks, because it has to remember an unfinished line, a CR at the end of
  // a chunk and the skipping of an overlong line from one feed to the next.
  LineSplitter splitter(cap);
  std::vector<std::string> lines;
  // Copies each view into a string, so the collected lines do not depend on memory the splitter
  // may reuse after the call.
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  for (const auto& chunk : chunks)
    splitter.feed(chunk, take);
  // Hands on a last line that has no newline, such as "three" in the first case. After a chunk
  // that ended in a newline it must add nothing, or the other cases would show an extra empty
  // line.
  splitter.finish(take);
  return lines;
}

// The cap counts bytes here, unlike kDetailCap. With a cap of 10, "12345678错错" has 8 bytes
// followed by characters of 3 each; the first would end at byte 11, so the cut falls back to 8.
// The mark is not counted in the cap. Two chunks "b\r" and "\n" must give "b", so a CR cannot be
// judged before the next byte is known.
TEST(LineSplitter, LinesAcrossChunksAndLongOnesCut) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"lines split anywhere", {"one\ntw", "o\n", "\nthree"}, {"one", "two", "", "three"}},
      {"CR LF ends a line like LF", {"a\r\nb\r", "\n"}, {"a", "b"}},
      {"a long line is cut at the cap, its rest skipped",
       {"0123456789abc\nnext\n"},
       {"0123456789…", "next"}},
      {"the rest is skipped across chunks",
       {"01234567", "89abc", "def", "\nnext"},
       {"0123456789…", "next"}},
      {"a line of exactly the cap stays whole", {"0123456789\n"}, {"0123456789"}},
      {"a cut never splits a character", {"12345678错错\n"}, {"12345678…"}},
      {"an endless line holds no more than the cap",
       {std::string(100000, 'z')},
       {std::string(10, 'z') + "…"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split(c.chunks, 10), c.lines) << c.name;
}

std::uintmax_t size_of(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // A file that cannot be measured counts as empty, so an upper bound holds for a missing file
  // too; it takes the lower bound or a look at the content to show that the file is there.
  return ec ? 0 : size;
}

TEST(BackendLog, RotatesAtItsCapKeepingOneOlderFile) {
  TempDir dir;
  ErrCapture err;
  // The file cap is 1000 bytes: 33 lines of 30 bytes make 990, and a 34th would make 1020.
  const LogLimits limits{1000, 100};
  BackendLog log(dir / "logs", err.get(), limits);
  const auto path = platform::join(dir / "logs", "backend.log");
  ASSERT_EQ(log.path(), path);
  // 30-byte lines: 33 fit a file, so 100 of them rotate three times.
  std::string last_lines;
  for (int i = 0; i < 100; ++i) {
    char line[40];
    // 4 + 1 + 3 + 1 + 20 + 1 = 30 bytes with the newline. The rotation sums below rest on this
    // width, so a change of format must change them too.
    std::snprintf(line, sizeof line, "line %03d %020d\n", i, i);
    log.write_lines(line);
    if (i >= 99 / 33 * 33)
      last_lines += line;
  }
  EXPECT_EQ(err.text(), "");
  EXPECT_LE(size_of(path), limits.file_cap);
  EXPECT_LE(size_of(path + ".1"), limits.file_cap);
  // The older file was full when it was rotated: 990 bytes is more than 970, so no further line
  // would have fitted.
  EXPECT_GT(size_of(path + ".1"), limits.file_cap - 30);
  // Of the three files that were rotated away only the newest is kept; the two before it are gone
  // and not renamed further.
  EXPECT_FALSE(*platform::entry_exists(path + ".2"));
  EXPECT_EQ(read_file(path), last_lines);
  EXPECT_EQ(read_file(path + ".1").substr(0, 9), "line 066 ") << "the file before the last";

  // A new log object on the same folder goes on where the old one stopped.
  BackendLog again(dir / "logs", err.get(), limits);
  again.note("after");
  EXPECT_EQ(read_file(path).substr(last_lines.size()).back(), '\n');
  EXPECT_NE(read_file(path).find("Z after\n", last_lines.size()), std::string::npos);
}

TEST(BackendLog, StartLineAndNotesCarryTheTime) {
  TempDir dir;
  ErrCapture err;
  BackendLog log(dir.path(), err.get());
  log.start("Marlowix", 43117, "/app/server/.venv/bin/python3");
  log.note("Marlowix http://127.0.0.1:43117/");
  const auto text = read_file(log.path());
  // "2026-12-18T08:51:02Z " in front of each.
  const auto first_end = text.find('\n');
  // Without a newline, first_end + 1 would wrap to 0 and second would be the whole text again, so
  // the test has to stop here.
  ASSERT_NE(first_end, std::string::npos);
  const auto first = text.substr(0, first_end), second = text.substr(first_end + 1);
  for (const auto& line : {first, second}) {
    // The stamp and its space take 21 characters, so the text starts at index 21. The length is
    // asserted first because substr throws when its start is past the end.
    ASSERT_GT(line.size(), 21u);
    // Picks the fixed characters out of the stamp: the dash at 4, the T at 10, the Z and the space
    // at 19 and 20. The digits are left unchecked because they come from the clock.
    EXPECT_EQ(line.substr(4, 1) + line.substr(10, 1) + line.substr(19, 2), "-TZ ") << line;
  }
  EXPECT_EQ(first.substr(21, 13), "=== Marlowix ");
  EXPECT_NE(
      first.find(" starts the backend: port 43117, interpreter /app/server/.venv/bin/python3"),
      std::string::npos)
      << first;
  // Runs to the end of the file, so this also shows that nothing follows the second line.
  EXPECT_EQ(second.substr(21), "Marlowix http://127.0.0.1:43117/\n");
}

// Everything else goes on: nothing is written, the reason is told once, and
// the status text has no path to give.
TEST(BackendLog, UnwritableFolderIsToldOnceAndLogsNothing) {
  TempDir dir;
  // A plain file as the parent makes creating the folder fail for every user; taking away
  // permissions would not stop root.
  test::write_file(dir / "state", "a file where the folder would be");
  const struct {
    const char* name;
    std::string folder;
  } cases[] = {
      {"a file in the way", dir / "state" + "/logs"},
      {"no state folder known", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ErrCapture err;
    BackendLog log(c.folder, err.get(), {}, app::backend_texts().log_unwritable);
    EXPECT_EQ(log.path(), "");
    log.start("Marlowix", 1, "python");
    log.write_lines("lost\n");
    log.note("lost too");
    const auto text = err.text();
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("后台日志无法写入：", 0), 0u) << text;
    // One newline for the constructor and three attempts to write: the reason is neither repeated
    // nor spread over lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(read_file(dir / "state"), "a file where the folder would be");
  }
}

// A capture into a log of its own, written through the backend's end of its
// real pipe.
class OutputCaptureTest : public ::testing::Test {
protected:
  // The members are built before SetUp runs. A fatal failure here keeps the test body from
  // running, so the tests may use capture without a check.
  void SetUp() override { ASSERT_NE(capture, nullptr); }
  // Writes `part` whole, as the backend would.
  void write(const std::string& part) {
    // The native handle is an integer type that fits both systems; each branch casts it back to
    // what its write call takes.
    const auto end = capture->write_end()->native();
#ifdef _WIN32
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(reinterpret_cast<HANDLE>(end), part.data(),
                          static_cast<DWORD>(part.size()), &written, nullptr));
#else
    ASSERT_EQ(::write(static_cast<int>(end), part.data(), part.size()),
              static_cast<ssize_t>(part.size()));
#endif
  }

  // The order of these four members matters: log is built from dir and err, and capture from log.
  // They are destroyed in reverse, so the capture ends while its log, the error stream and the
  // folder still exist.
  TempDir dir;
  ErrCapture err;
  std::shared_ptr<BackendLog> log = std::make_shared<BackendLog>(dir.path(), err.get());
  std::unique_ptr<OutputCapture> capture = OutputCapture::start(log);
};

// The capture logs every line, and the line picked is there once the writers
// have gone.
TEST_F(OutputCaptureTest, LogsEachLineAndPicksTheReasonAtTheEnd) {
  const std::string output = "INFO: starting\r\nTraceback (most recent call last):\n"
                             "  File \"app.py\", line 1, in <module>\n"
                             "ImportError: cannot import name 'x'\n"
                             "no newline at the end";
  std::size_t at = 0;
  // The pieces cut the output at awkward places: after "INFO:", inside the word "last" of the
  // traceback header, and one byte later. 1000 is more than what is left, and substr stops at the
  // end.
  for (std::size_t piece : {5u, 40u, 1u, 1000u}) {
    const auto part = output.substr(at, piece);
    at += part.size();
    // An ASSERT inside write returns from write alone; this wrapper carries the failure on and
    // ends the test.
    ASSERT_NO_FATAL_FAILURE(write(part));
  }
  // The pipe reports its end only when no write end is open any more. Left open, the output would
  // not be complete and last_line would have to sit out its time limit.
  capture->close_write_end();
  EXPECT_EQ(capture->last_line(std::chrono::seconds(10)), "ImportError: cannot import name 'x'");
  // Read after last_line, which waits for the output to end. The CR is gone, the unfinished last
  // line has gained a newline, and every line is there, not just the one picked.
  EXPECT_EQ(read_file(log->path()), "INFO: starting\nTraceback (most recent call last):\n"
                                    "  File \"app.py\", line 1, in <module>\n"
                                    "ImportError: cannot import name 'x'\nno newline at the end\n");
}

// A line split across reads is escaped whole: a character cut in two stays one,
// and the log holds no raw control. The line picked for the window is read from
// the output as it came.
TEST_F(OutputCaptureTest, EscapesWholeLinesWhateverTheReads) {
  // e9 94 99 is the one character 错, cut after its first byte, and the escape sequence ESC [2J is
  // cut after ESC. Handling each read by itself would log \xe9 and the rest as invalid bytes.
  for (std::string part : {"\xe9", "\x94\x99 \x1b", "[2J\xff end\n"}) {
    ASSERT_NO_FATAL_FAILURE(write(part));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // one read each
  }
  capture->close_write_end();
  // The same line in its two forms: for the window the escape sequence is removed and ff becomes
  // U+FFFD, while the log keeps both as readable escapes.
  EXPECT_EQ(capture->last_line(std::chrono::seconds(10)), "错 \xEF\xBF\xBD end");
  EXPECT_EQ(read_file(log->path()), "错 \\x1b[2J\\xff end\n");
}

#ifndef _WIN32
// A FIFO where the log would be: the start neither waits for a reader nor
// writes into one; it goes on without the log, as for a folder it cannot use.
TEST(BackendLog, AFifoAtItsPathIsNotUsedAndHoldsNothingUp) {
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader holds it open" : "no reader");
    TempDir dir;
    const std::string fifo = dir / std::string(kLogName);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A non-blocking open for reading succeeds at once without a writer. With this reader present,
    // opening the FIFO for writing succeeds, so the log must refuse it for what it is; without
    // one, a plain open for writing would hang.
    const int held = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ErrCapture err;
    // Run on another thread, so that an opening that hangs shows up as a time-out here and does
    // not hang the whole test run.
    auto made = std::async(std::launch::async, [&] {
      return std::make_shared<BackendLog>(dir.path(), err.get(), LogLimits{},
                                          app::backend_texts().log_unwritable);
    });
    const bool at_once = made.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // An open that waits for a reader goes on once one comes.
    const int late = at_once ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_TRUE(at_once) << "the log's opening waited for a reader";
    const auto log = made.get();
    log->note("into the fifo?");
    EXPECT_EQ(log->path(), "");
    EXPECT_EQ(err.text().rfind("后台日志无法写入：", 0), 0u) << err.text();
    for (const int fd : {held, late}) {
      if (fd < 0)
        continue;
      char byte;
      // read gives 0 when no writer has the FIFO open and -1 when one has but sent nothing; 1
      // would mean that a byte of the log arrived.
      EXPECT_LE(::read(fd, &byte, 1), 0) << "the log wrote into the fifo";
      ::close(fd);
    }
  }
}
#endif

} // namespace
} // namespace mx::backend
