/*
 * Checks how a suggested name becomes a usable file name of at most 200 bytes, and which folder a
 * download starts in.
 */
#include "shell/download_name.h"

#include <gtest/gtest.h>

namespace mx::shell {
namespace {

TEST(DownloadName, SuggestedNameMadeSafe) {
  // Built by appending: GCC 12 warns falsely about a concatenation inside the table.
  const std::string long_stem(300, 'a');
  // Only the last extension survives shortening: 300 + 7 bytes become 197 letters plus ".gz",
  // exactly 200.
  std::string long_archive = long_stem, long_archive_safe(197, 'a');
  long_archive.append(".tar.gz");
  long_archive_safe.append(".gz");
  std::string long_suffix = long_stem;
  long_suffix.append(".not-an-extension-at-all");
  // Replacement goes byte by byte, so the three-byte surrogate gives three underscores. Device
  // names match regardless of case on the part before the first dot, so com1.tar.gz gets a prefix
  // but console.log does not.
  const struct {
    std::string suggested;
    std::string safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Résumé 2024.txt", "Résumé 2024.txt"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Windows\\system.ini", "system.ini"},
      {"dir/", "download"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"...hidden", "hidden"},
      {"  spaced  ", "spaced"},
      {"name.", "name"},
      {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
      {"what?<is>:\"this\"|*.txt", "what__is___this___.txt"},
      {"bad\xff\xfe.bin", "bad__.bin"},
      {"\xc0\xaf.txt", "__.txt"},      // overlong "/"
      {"\xed\xa0\x80.txt", "___.txt"}, // a surrogate
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1.tar.gz", "_com1.tar.gz"},
      {"COM0", "COM0"},
      {"console.log", "console.log"},
      {long_archive, long_archive_safe},
      {long_stem, std::string(200, 'a')},
      {long_suffix, std::string(200, 'a')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_download_name(c.suggested), c.safe) << '"' << c.suggested << '"';
}

TEST(DownloadName, ShortenedNeverCutsACharacter) {
  std::string name;
  // 240 bytes of two-byte letters plus ".txt" make 244. Keeping the extension leaves 196 bytes,
  // which is 98 whole letters.
  for (int i = 0; i < 120; ++i)
    name += "é"; // two bytes each
  name += ".txt";
  const auto safe = safe_download_name(name);
  EXPECT_LE(safe.size(), kMaxDownloadName);
  EXPECT_EQ(safe, name.substr(0, 196) + ".txt");
}

TEST(DownloadName, StartFolder) {
  EXPECT_EQ(download_start_folder("/home/u/Downloads", "/home/u"), "/home/u/Downloads");
  // An empty downloads folder falls back to the home folder.
  EXPECT_EQ(download_start_folder("", "/home/u"), "/home/u");
}

} // namespace
} // namespace mx::shell
