// OS error texts, paths and the file-system queries of the Windows layer.
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/windows/reparse.h"
#include "tests/support/windows/stand_ins.h"

#include <gtest/gtest.h>

namespace {

using namespace mx;
using namespace mx::test;

// Checks the Windows layer against the real system: error texts, path splitting, file queries and
// the removal of folder trees. The file tests build their entries in a TempDir, often with direct
// Win32 calls, to reach states such as locked files, read-only attributes and very long paths.
// Expected failures are recognised by the "(os error N)" suffix, because the message in front of
// it depends on the system language.
TEST(WindowsError, SystemMessageWithoutLineEndAndWithCode) {
  const std::string text = platform::os_error(ERROR_FILE_NOT_FOUND).text;
  const std::string suffix = " (os error 2)";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  const std::string message = platform::os_error_message(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(message.empty());
  // System messages normally end in a line break; a space left after trimming would double the one
  // that starts the suffix.
  EXPECT_NE(message.back(), ' ');
  EXPECT_EQ(text, message + suffix);
}

TEST(WindowsError, LastErrorIsTheFailedCallsCode) {
  TempDir dir;
  HANDLE h = CreateFileW(w(dir / "missing.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_EQ(h, INVALID_HANDLE_VALUE);
  // Read before any other Win32 call, which could overwrite the thread's last-error value.
  const auto err = platform::last_error();
  EXPECT_NE(err.text.find("(os error 2)"), std::string::npos) << err.text;
}

TEST(WindowsError, WinsockAndUnknownCodes) {
  EXPECT_NE(platform::os_error(WSAECONNREFUSED).text.find(" (os error 10061)"), std::string::npos);
  // The system has no message for this code, so the fallback text is used; 0x2FFFFFFF is 805306367
  // in decimal.
  EXPECT_EQ(platform::os_error(0x2FFFFFFF).text, "Unknown error (os error 805306367)");
}

TEST(WindowsPaths, JoinAndParent) {
  EXPECT_EQ(platform::join("C:\\app", "dist"), "C:\\app\\dist");
  EXPECT_EQ(platform::join(".", "dist"), ".\\dist");
  // A root already ends in a separator, so join must not add a second one.
  EXPECT_EQ(platform::join("C:\\", "dist"), "C:\\dist");
  EXPECT_EQ(platform::join("C:\\My App", "vendor"), "C:\\My App\\vendor");
  // The cut is at the last separator of either kind, and the rest keeps its spelling. At a drive
  // root the separator stays, since "C:" alone means the current folder on that drive. A bare name
  // has an empty parent.
  struct Case {
    std::string path, parent;
  } cases[] = {
      {"C:\\app\\marlowix.exe", "C:\\app"},
      {"C:\\marlowix.exe", "C:\\"},
      {"C:/app/marlowix.exe", "C:/app"},
      {"C:\\app/sub\\x.exe", "C:\\app/sub"},
      {"\\\\server\\share\\x.exe", "\\\\server\\share"},
      // A drive root keeps its separator in the extended and device forms too:
      // "\\?\N:" alone is the volume, not its root folder.
      {"\\\\?\\N:\\marlowix.exe", "\\\\?\\N:\\"},
      {"\\\\.\\C:\\marlowix.exe", "\\\\.\\C:\\"},
      {"\\\\?\\C:\\app\\marlowix.exe", "\\\\?\\C:\\app"},
      {"\\\\?\\UNC\\server\\share\\x.exe", "\\\\?\\UNC\\server\\share"},
      {"\\x.exe", "\\"},
      {"marlowix.exe", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::parent_path(c.path), c.parent) << c.path;
}

TEST(WindowsPaths, TheFolderOfAProgramAtADriveRootServesAsWorkingFolder) {
  TempDir dir;
  const std::string drive = dir.path().substr(0, 2); // "C:"
  // The prefixes below are put in front of a drive letter, so a temporary folder on a network
  // share would not do.
  ASSERT_EQ(drive[1], ':') << dir.path();
  // Plain, extended and device spelling in turn; with each of them the child must start in the
  // drive's root folder.
  for (const std::string prefix : {"", "\\\\?\\", "\\\\.\\"}) {
    const std::string folder = platform::parent_path(prefix + drive + "\\marlowix.exe");
    platform::LaunchPlan plan;
    plan.program = child_exe();
    plan.cwd = folder;
    plan.env = {{"MX_CHILD_REPORT", dir / "report.bin"}};
    EXPECT_EQ(run_to_end(plan), 0u) << folder;
    const auto records = read_child_report(dir / "report.bin");
    ASSERT_EQ(records.size(), 1u) << folder;
    EXPECT_TRUE(same_path(records[0].get("cwd"), drive + "\\")) << records[0].get("cwd");
    // Without this the next round could find this round's record and miss its count of one.
    DeleteFileW(w(dir / "report.bin").c_str());
  }
}

TEST(WindowsPaths, ExecutablePathIsThisTestProgram) {
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe.ok()) << exe.error().text;
  EXPECT_TRUE(platform::is_file(*exe)) << *exe;
  EXPECT_TRUE(same_path(exe->substr(exe->find_last_of('\\') + 1), "unit_tests.exe")) << *exe;
  // A colon in second place means the path starts with a drive letter and not with an extended
  // prefix.
  EXPECT_EQ((*exe)[1], ':') << *exe;
}

TEST(WindowsFs, IsFileAndExists) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  write_file(dir / "数据.txt", "x");
  ASSERT_TRUE(CreateDirectoryW(w(dir / "sub").c_str(), nullptr));
  // A folder with a program's name: is_file must go by the attributes, not the extension.
  ASSERT_TRUE(CreateDirectoryW(w(dir / "python.exe").c_str(), nullptr));
  struct Case {
    std::string rel;
    bool file, exists;
  } cases[] = {
      {"file.txt", true, true},      {"数据.txt", true, true},  {"sub", false, true},
      {"python.exe", false, true},   {"missing", false, false}, {"missing\\x.txt", false, false},
      {"file.txt\\x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_file(dir / c.rel), c.file) << c.rel;
    // A missing parent, or a file used as a folder as in file.txt\x, must give a plain false and
    // not an error, as the result is dereferenced unchecked.
    EXPECT_EQ(*platform::entry_exists(dir / c.rel), c.exists) << c.rel;
  }
}

TEST(WindowsFs, IsFileIgnoresOtherOpenersSharingModes) {
  TempDir dir;
  write_file(dir / "locked.txt", "x");
  // Share mode 0 makes another open for reading fail with a sharing violation, so is_file must get
  // its answer without one.
  HANDLE h = CreateFileW(w(dir / "locked.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::is_file(dir / "locked.txt"));
  // Must happen before dir is destroyed, or the open file would keep the folder from being
  // removed.
  CloseHandle(h);
}

TEST(WindowsFs, OnlyNameSurrogateReparsePointsAreLinks) {
  using platform::win::EntryKind;
  constexpr DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD file = FILE_ATTRIBUTE_ARCHIVE;
  constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  // The tag counts only when the reparse attribute is set, and then its name-surrogate bit,
  // 0x20000000, decides: 0xA000001D has it and is a link, 0x9000601A does not and stays a folder.
  // A reparse point with tag 0 is treated as a link.
  struct Case {
    const char* what;
    DWORD attributes, tag;
    EntryKind kind;
  } cases[] = {
      {"folder", dir, 0, EntryKind::Folder},
      {"file", file, 0, EntryKind::File},
      {"tag without the reparse attribute", dir, IO_REPARSE_TAG_SYMLINK, EntryKind::Folder},
      {"symbolic link to a folder", dir | reparse, IO_REPARSE_TAG_SYMLINK, EntryKind::Link},
      {"symbolic link to a file", file | reparse, IO_REPARSE_TAG_SYMLINK, EntryKind::Link},
      {"junction", dir | reparse, IO_REPARSE_TAG_MOUNT_POINT, EntryKind::Link},
      {"WSL symbolic link", file | reparse, 0xA000001D, EntryKind::Link},
      {"cloud files folder", dir | reparse, 0x9000601A, EntryKind::Folder},
      {"cloud files file", file | reparse, 0x9000001A, EntryKind::File},
      {"deduplicated file", file | reparse, IO_REPARSE_TAG_DEDUP, EntryKind::File},
      {"third-party tag on a folder", dir | reparse, 0x00001234, EntryKind::Folder},
      {"reparse point without a tag", dir | reparse, 0, EntryKind::Link},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::win::classify_entry(c.attributes, c.tag), c.kind) << c.what;
}

TEST(WindowsFs, RemoveFolderTreeRemovesEverythingBelowIncludingReadOnly) {
  TempDir dir;
  const std::string target = dir / "cache\\dramabox\\webview";
  make_dirs(target + "\\Default\\Cache");
  write_file(target + "\\Default\\Cache\\data_0", "x");
  write_file(target + "\\Local State", "x");
  write_file(target + "\\readonly.txt", "x");
  // Windows refuses to delete a read-only file, so the removal has to deal with the attribute,
  // here on a file and below on a folder that still has content.
  SetFileAttributesW(w(target + "\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(w(target + "\\Default").c_str(), FILE_ATTRIBUTE_READONLY);

  auto removed = platform::remove_folder_tree(target);
  ASSERT_TRUE(removed.ok()) << removed.error().text;
  EXPECT_FALSE(*platform::entry_exists(target));
  // Only the target goes; the folders above it stay.
  EXPECT_TRUE(*platform::entry_exists(dir / "cache\\dramabox"));
}

TEST(WindowsFs, RemoveFolderTreeRefusesWhatIsNotAFolder) {
  TempDir dir;
  write_file(dir / "webview", "not a folder");
  auto on_file = platform::remove_folder_tree(dir / "webview");
  ASSERT_FALSE(on_file.ok());
  // 267 is ERROR_DIRECTORY, the code for a name that is not a folder. The file itself must survive
  // the call.
  EXPECT_NE(on_file.error().text.find("(os error 267)"), std::string::npos) << on_file.error().text;
  EXPECT_TRUE(platform::is_file(dir / "webview"));

  // A missing target is reported as an error, not taken as already removed.
  auto missing = platform::remove_folder_tree(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos) << missing.error().text;
}

TEST(WindowsFs, RemoveFolderTreeFailsOnAnOpenFileAndSucceedsOnceReleased) {
  TempDir dir;
  const std::string target = dir / "webview";
  make_dirs(target + "\\a");
  write_file(target + "\\a\\held.txt", "x");
  write_file(target + "\\a\\free.txt", "x");
  // Lies outside the folder with the held file, to show that a failure in one branch does not stop
  // the work in another.
  write_file(target + "\\free2.txt", "x");
  // Opened without FILE_SHARE_DELETE: nobody may delete it while we hold it.
  HANDLE h = CreateFileW(w(target + "\\a\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  auto first = platform::remove_folder_tree(target);
  EXPECT_FALSE(first.ok());
  EXPECT_TRUE(platform::is_file(target + "\\a\\held.txt"));
  // One attempt still removes everything it can.
  EXPECT_FALSE(*platform::entry_exists(target + "\\a\\free.txt"));
  EXPECT_FALSE(*platform::entry_exists(target + "\\free2.txt"));

  // With the handle closed, a second call finishes what the first one left; the failed attempt
  // must not get in its way.
  CloseHandle(h);
  auto second = platform::remove_folder_tree(target);
  EXPECT_TRUE(second.ok()) << second.error().text;
  EXPECT_FALSE(*platform::entry_exists(target));
}

TEST(WindowsFs, RemoveFolderTreeHandlesPathsPastMaxPath) {
  TempDir dir;
  const std::string target = dir / "deep";
  // The extended prefix lifts the MAX_PATH limit for the calls that build the tree.
  std::wstring path = L"\\\\?\\" + w(target);
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  // CreateDirectoryW makes one level per call. Each level adds 19 or 20 characters, 590 in all,
  // well past the 260 of MAX_PATH.
  for (int i = 0; i < 30; ++i) {
    path += L"\\level-" + std::to_wstring(i) + L"-abcdefghij";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << i;
  }
  ASSERT_GT(path.size(), 400u);
  HANDLE f =
      CreateFileW((path + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);

  // The target is passed without the prefix, so remove_folder_tree must cope with the long paths
  // below it by itself.
  auto removed = platform::remove_folder_tree(target);
  EXPECT_TRUE(removed.ok()) << removed.error().text;
  EXPECT_FALSE(*platform::entry_exists(target));
}

} // namespace
