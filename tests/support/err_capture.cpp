/*
 * Opens a read-write stream on a file in its own temporary folder and reads it back from the start
 * on request; when the open failed, the text is empty.
 */
#include "tests/support/err_capture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mx::test {

ErrCapture::ErrCapture() {
  const std::string path = dir_ / "stderr.txt";
  const std::u8string u8(path.begin(), path.end());
  file_ = std::fopen(std::filesystem::path(u8).string().c_str(), "w+b");
  if (!file_)
    ADD_FAILURE() << "cannot open " << path;
}

ErrCapture::~ErrCapture() {
  if (file_)
    std::fclose(file_);
}

std::string ErrCapture::text() const {
  if (!file_)
    return {};
  std::fflush(file_);
  std::rewind(file_);
  std::string out;
  char buf[512];
  // Reading through to the end also leaves the position where the next write appends.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;)
    out.append(buf, n);
  return out;
}

} // namespace mx::test
