// A FILE* standing in for standard error, read back as text.
#pragma once

#include "tests/support/files.h"

#include <cstdio>
#include <string>

namespace mx::test {

// Not copied: its folder is not (TempDir).
class ErrCapture {
public:
  ErrCapture();
  ~ErrCapture();

  std::FILE* get() const { return file_; }
  // Everything written so far.
  std::string text() const;

private:
  // A file of its own rather than tmpfile(), which the Windows C runtime makes
  // in the drive's root.
  TempDir dir_;
  std::FILE* file_ = nullptr;
};

} // namespace mx::test
