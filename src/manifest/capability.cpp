#include "manifest/capability.h"

#include <algorithm>

namespace kivo {

bool CapabilityGrant::allows(std::string_view label, std::string_view command) const {
  return std::find(windows.begin(), windows.end(), label) != windows.end() && commands.contains(command);
}

bool CapabilityGrant::opener_allows(std::string_view url) const {
  return std::any_of(opener_scope.begin(), opener_scope.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, url); });
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with back-tracking to the last '*'.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

CapabilityGrant resolve_capability_grant() {
  CapabilityGrant grant;
  grant.windows = {"main", "orb", "popover"};
  // The permission sets the grant names that hold commands this shell provides. The other default sets of
  // the grant (application information, images, menus, paths, resources, tray, web-view and read-only window
  // queries, notifications) hold commands the shell does not offer to pages, so they allow nothing here.
  grant.permissions = {
      {"core:event:default",
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"}},
      {"core:window:allow-start-dragging", {"plugin:window|start_dragging"}},
      {"core:window:allow-start-resize-dragging", {"plugin:window|start_resize_dragging"}},
      {"dialog:allow-open", {"plugin:dialog|open"}},
      {"opener:default", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}},
      {"updater:default",
       {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install"}},
  };
  for (const auto& permission : grant.permissions) {
    grant.commands.insert(permission.commands.begin(), permission.commands.end());
  }
  grant.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return grant;
}

}  // namespace kivo
