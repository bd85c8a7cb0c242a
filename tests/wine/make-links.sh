#!/bin/sh
# Builds the trees with Linux symlinks for wine_link_tests, afresh each run.
set -eu
root=$1
rm -rf "$root"
mkdir -p "$root"
cd "$root"

# is_file / exists
mkdir -p stat/dir
echo data >stat/file.txt
ln -s file.txt stat/link_to_file
ln -s dir stat/link_to_dir
ln -s missing stat/broken_link

# remove_folder_tree: a tree holding links to folders outside it, one of them
# empty. (Wine shows a link to a file as a plain file, so there is none here.)
for t in keep_outside link_at_target; do
  mkdir -p "$t/outside/inner" "$t/empty_outside" "$t/tree/a/b"
  echo keep >"$t/outside/keep.txt"
  echo keep >"$t/outside/inner/deep.txt"
  echo gone >"$t/tree/a/b/file.txt"
  echo gone >"$t/tree/top.txt"
  ln -s ../outside "$t/tree/dir_link"
  ln -s ../../../empty_outside "$t/tree/a/b/empty_link"
done
ln -s tree link_at_target/target_link

# find_webview2_installer: a link to the bootstrapper, a link to a folder
mkdir -p installer_links/real/folder installer_links/app1/vendor/webview2 \
  installer_links/app2/vendor/webview2
echo exe >installer_links/real/setup.exe
echo exe >installer_links/real/offline.exe
ln -s ../../../real/setup.exe installer_links/app1/vendor/webview2/MicrosoftEdgeWebview2Setup.exe
ln -s ../../../real/folder installer_links/app2/vendor/webview2/MicrosoftEdgeWebview2Setup.exe
ln -s ../../../real/offline.exe \
  installer_links/app2/vendor/webview2/MicrosoftEdgeWebView2RuntimeInstallerX64.exe
