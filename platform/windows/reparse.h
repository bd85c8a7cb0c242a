// What an entry with reparse data is to a folder removal. Pure, so it is
// testable with a table.
#pragma once

#include <windows.h>

namespace mx::platform::win {

enum class EntryKind { File, Folder, Link };

// Only name surrogates (symbolic links, junctions and the like) point elsewhere
// and are links: removed themselves, never entered. Other reparse points (cloud
// placeholders, deduplicated files, ...) are files and folders whose data a
// filter serves; a folder among them is entered and emptied like any other. A
// reparse point without a tag is not one the system reported properly (Wine
// shows a host symlink so): taken for a link, since its target is unknown.
inline EntryKind classify_entry(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag)))
    return EntryKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
}

} // namespace mx::platform::win
