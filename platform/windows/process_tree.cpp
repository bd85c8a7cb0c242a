/*
 * Copies the process and parent ids from one system-wide snapshot into a table, from which
 * descendants_of picks the result for root.
 */
#include "platform/process_tree.h"

#include "platform/process_links.h"

#include <windows.h>

#include <tlhelp32.h>

namespace mx::platform {

std::vector<long> process_tree(long root) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // Failure is INVALID_HANDLE_VALUE, not null, and gives an empty list.
  if (snapshot == INVALID_HANDLE_VALUE)
    return {};
  std::vector<ProcessLink> table;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    table.push_back(
        {static_cast<long>(entry.th32ProcessID), static_cast<long>(entry.th32ParentProcessID)});
  CloseHandle(snapshot);
  return descendants_of(root, table);
}

} // namespace mx::platform
