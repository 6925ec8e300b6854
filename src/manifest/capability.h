// The capability grant: which of the shell's own commands ("plugin:dialog|open", ...) the pages of which
// windows may invoke, and which URLs the opener may open. The program's own commands are outside the grant.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// A permission of the shell and the shell commands it allows.
struct Permission {
  std::string identifier;
  std::vector<std::string> commands;
};

struct CapabilityGrant {
  std::vector<std::string> windows;             // labels the grant applies to
  std::vector<Permission> permissions;          // as declared
  std::set<std::string, std::less<>> commands;  // resolved: every allowed shell command
  std::vector<std::string> opener_scope;        // URL patterns the opener may open ('*' matches any text)

  // Whether a page of window `label` may invoke the shell command `command`.
  bool allows(std::string_view label, std::string_view command) const;
  // Whether the opener may open `url`.
  bool opener_allows(std::string_view url) const;
};

// The application's one grant, resolved.
CapabilityGrant resolve_capability_grant();

// Whether `text` matches `pattern`, in which '*' stands for any run of characters (case-sensitive).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kivo
