// The function-backed Responder that page-command handlers answer through.
#include "shell/responder_fn.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Log {
  std::vector<std::pair<bool, std::string>> answers;
  mx::shell::AnswerFn fn() {
    return [this](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
  }
};

TEST(FunctionResponder, AnswersOnceWhicheverCopyAnswers) {
  Log log;
  {
    auto r = mx::shell::make_responder(log.fn());
    auto copy = r;
    std::thread([copy] { copy.resolve("null"); }).join();
    r.reject("late");
    r.resolve("1");
  }
  EXPECT_EQ(log.answers, (std::vector<std::pair<bool, std::string>>{{true, "null"}}));
}

TEST(FunctionResponder, DroppingTheLastCopyUnansweredRejects) {
  Log log;
  {
    auto r = mx::shell::make_responder(log.fn());
    { auto copy = r; }
    EXPECT_TRUE(log.answers.empty()); // one copy is still alive
  }
  EXPECT_EQ(log.answers,
            (std::vector<std::pair<bool, std::string>>{{false, mx::shell::kUnansweredText}}));

  // A default Responder has nowhere to answer and does nothing.
  mx::shell::Responder none;
  none.resolve("null");
  none.reject("x");
}

} // namespace
