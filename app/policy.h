// Which page may call which command: permissions, grants, the table resolved from
// them and the decision the shell asks for on every page call.
#pragma once

#include "app/url_pattern.h"
#include "platform/result.h"
#include "shell/shell.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mx::app {

struct Permission {
  std::string id;
  std::vector<std::string> allow; // command names
  std::vector<std::string> deny;  // command names
};

struct Grant {
  std::string id;
  std::vector<std::string> windows;     // window labels, compared exactly
  bool local = false;                   // pages of the shell's own embedded content
  std::vector<std::string> remote_urls; // URL patterns
  std::vector<std::string> permissions; // permission ids
};

// The built-in operations the window shell could offer a page, by family.
struct CommandFamily {
  std::string name;
  std::vector<std::string> commands;
};

// The launcher's own permissions: "allow-…" and "deny-…" for its two commands.
const std::vector<Permission>& own_permissions();
// Default sets (per family and the shell's union of nine families), the opener's
// default set and the single window-destroy permission.
const std::vector<Permission>& builtin_permissions();
// The granted built-in operations: nine families and the opener.
const std::vector<CommandFamily>& builtin_families();
// "main-window" and "backend-pages".
const std::vector<Grant>& grants();

// The opener's allow-list, applied to every open request whoever makes it.
const std::vector<std::string>& opener_url_patterns();
bool opener_url_allowed(std::string_view url);

// One way a page may reach a command: its window and either the local origin
// (no URL pattern) or a remote page matching the pattern.
struct AclEntry {
  std::vector<std::string> windows;
  std::optional<UrlPattern> remote; // nothing: local origin
  std::string remote_text;          // the pattern as written, for diagnostics
};

struct AclTable {
  std::map<std::string, std::vector<AclEntry>, std::less<>> allow;
  std::map<std::string, std::vector<AclEntry>, std::less<>> deny;
};

// Flattens grants over permissions; fails on an unknown permission or pattern.
Result<AclTable> resolve_acl(const std::vector<Grant>& grants,
                             const std::vector<Permission>& permissions);

// The compiled-in table: resolve_acl over grants() and all permissions.
const AclTable& acl_table();

// The decision: the caller's window must match and its origin (local, or the
// remote URL) must match an entry of the command; a matching deny entry refuses.
bool acl_allows(const AclTable& table, std::string_view command, const shell::Caller& caller);

// "Command {} not allowed by ACL"
std::string not_allowed_text(std::string_view command);

class AclPolicy final : public shell::AccessPolicy {
public:
  explicit AclPolicy(const AclTable& table) : table_(table) {}
  bool allows(std::string_view command, const shell::Caller& caller) const override;

private:
  const AclTable& table_;
};

// The policy that goes into the application context.
std::shared_ptr<const shell::AccessPolicy> access_policy();

} // namespace mx::app
