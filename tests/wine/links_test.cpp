// File-system behaviour around links. The links are Linux symlinks made by
// make-links.sh; Wine shows directory links as reparse points.
#include "platform/fs.h"
#include "prereq/webview2.h"
#include "tests/support/windows/stand_ins.h"

#include <gtest/gtest.h>

namespace {

using namespace mx;
using namespace mx::test;

std::string links(const std::string& rel) {
  return windows_path(MX_LINKS_DIR) + "\\" + rel;
}

TEST(WineLinks, IsFileFollowsLinks) {
  struct Case {
    const char* rel;
    bool file, exists;
  } cases[] = {
      {"stat\\file.txt", true, true},      {"stat\\dir", false, true},
      {"stat\\link_to_file", true, true},  {"stat\\link_to_dir", false, true},
      {"stat\\broken_link", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_file(links(c.rel)), c.file) << c.rel;
    EXPECT_EQ(*platform::entry_exists(links(c.rel)), c.exists) << c.rel;
  }
}

TEST(WineLinks, RemovalNeverReachesThroughLinks) {
  const std::string base = links("keep_outside");
  ASSERT_NE(GetFileAttributesW(w(base + "\\tree\\dir_link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
            0u)
      << "fixture: Wine should show the directory link as a reparse point";
  auto removed = platform::remove_folder_tree(base + "\\tree");
  // What lies behind the links stays, the empty folder included.
  EXPECT_TRUE(platform::is_file(base + "\\outside\\keep.txt"));
  EXPECT_TRUE(platform::is_file(base + "\\outside\\inner\\deep.txt"));
  EXPECT_EQ(read_file(base + "\\outside\\keep.txt"), "keep\n");
  EXPECT_TRUE(*platform::entry_exists(base + "\\empty_outside"));
  // Everything else in the tree is gone.
  EXPECT_FALSE(*platform::entry_exists(base + "\\tree\\top.txt"));
  EXPECT_FALSE(*platform::entry_exists(base + "\\tree\\a\\b\\file.txt"));
  if (removed.ok()) {
    // Where links can be deleted themselves (Windows), the tree is gone.
    EXPECT_FALSE(*platform::entry_exists(base + "\\tree"));
  } else {
    // Wine cannot open a host symlink itself, so the link is refused, not followed.
    EXPECT_NE(removed.error().text.find("(os error 4390)"), std::string::npos)
        << removed.error().text;
  }
}

TEST(WineLinks, LinkAtTheTargetIsNotAFolder) {
  const std::string base = links("link_at_target");
  auto removed = platform::remove_folder_tree(base + "\\target_link");
  EXPECT_FALSE(removed.ok());
  EXPECT_TRUE(platform::is_file(base + "\\tree\\a\\b\\file.txt"));
  EXPECT_TRUE(platform::is_file(base + "\\outside\\keep.txt"));
}

TEST(WineLinks, InstallerFoundThroughLinks) {
  EXPECT_EQ(prereq::find_webview2_installer(links("installer_links\\app1")),
            std::optional<std::string>(
                links("installer_links\\app1\\vendor\\webview2\\MicrosoftEdgeWebview2Setup.exe")));
  // A link to a folder carries the bootstrapper's name: skipped.
  EXPECT_EQ(prereq::find_webview2_installer(links("installer_links\\app2")),
            std::optional<std::string>(links("installer_links\\app2\\vendor\\webview2\\"
                                             "MicrosoftEdgeWebView2RuntimeInstallerX64.exe")));
}

} // namespace
