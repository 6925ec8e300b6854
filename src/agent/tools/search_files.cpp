// search_files: a depth-first walk (the root first, each folder's entries in the system's order) that
// lists links but never enters them and passes over the usual tool and dependency folders.
#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "agent/tools/file_tools.h"
#include "agent/tools/tool_args.h"
#include "platform/posix_fs.h"
#include "util/utf8.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using platform::Dir;
using platform::FileKind;

constexpr std::uint64_t kDefaultMaxResults = 100;
constexpr std::uint64_t kMaxResultsCap = 500;
constexpr std::array<std::string_view, 6> kSkippedNames = {".git",  ".cache",       "__pycache__",
                                                           ".venv", "node_modules", "target"};

bool is_skipped(std::string_view name) {
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

std::uint64_t result_limit(const Json& args) {
  if (!args.is_object()) return kDefaultMaxResults;
  const auto it = args.find("max_results");
  if (it == args.end() || !it->is_number_integer()) return kDefaultMaxResults;
  if (it->is_number_unsigned()) return std::min(it->get<std::uint64_t>(), kMaxResultsCap);
  const auto value = it->get<std::int64_t>();
  return value < 0 ? kDefaultMaxResults : std::min(static_cast<std::uint64_t>(value), kMaxResultsCap);
}

class NameMatcher {
 public:
  explicit NameMatcher(std::string_view query) : query_(unicode_to_lower(query)) {}

  bool matches(std::string_view name) {
    if (query_.empty()) return true;
    // Names are mostly ASCII, which lower-cases byte by byte; anything else goes through full Unicode
    // lower-casing (with invalid bytes shown as U+FFFD).
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      lowered_.assign(name);
      for (char& c : lowered_) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    } else {
      lowered_ = unicode_to_lower(utf8_sanitize(name));
    }
    return lowered_.find(query_) != std::string::npos;
  }

 private:
  std::string query_;
  std::string lowered_;
};

// The walk holds each open folder of the current branch while descriptors last. When an open fails for
// want of descriptors, the outermost folders still held give theirs back: the entries they have not
// listed yet are read into memory first, and their subfolders are opened by path from then on. So a tree
// deeper than the descriptor limit is searched whole.
class Search {
 public:
  Search(std::string_view query, std::uint64_t limit) : matcher_(query), limit_(limit) {}

  void run(const fs::path& root) {
    const auto status = platform::link_status(root);
    if (!status.ok()) return;
    path_ = root.native();
    std::string name = root.filename().native();
    if (name.empty()) name = path_;
    if (!examine(name, status->kind)) return;
    auto dir = open_with_descriptors([&] { return Dir::open(root); });
    if (!dir.ok()) return;
    stack_.push_back(Frame{std::move(*dir), {}, path_.size()});

    while (!stack_.empty()) {
      auto entry = next_entry(stack_.back());
      if (!entry.ok() || !entry->has_value()) {
        stack_.pop_back();
        continue;
      }
      const platform::DirEntry child = std::move(**entry);
      Frame& top = stack_.back();
      path_.resize(top.path_length);
      if (path_.empty() || path_.back() != '/') path_ += '/';
      path_ += child.name;
      if (!examine(child.name, child.kind)) {
        if (stopped_) return;
        continue;
      }
      const std::size_t top_index = stack_.size() - 1;
      auto opened = open_with_descriptors([&]() -> Result<Dir> {
        const Frame& parent = stack_[top_index];
        return parent.dir ? parent.dir->open_child(child.name) : Dir::open(fs::path(path_));
      });
      if (opened.ok()) stack_.push_back(Frame{std::move(*opened), {}, path_.size()});
    }
  }

  Json result() && {
    const bool capped = results_.size() >= limit_;
    return Json{{"capped", capped}, {"results", std::move(results_)}};
  }

 private:
  struct Frame {
    std::optional<Dir> dir;                 // while it holds its descriptors
    std::deque<platform::DirEntry> unread;  // once it gave them back: the entries still to examine
    std::size_t path_length;
  };

  // `open()` again after each folder that gives its descriptors back, while it fails for want of them.
  // `keep` is a folder whose listing is not open yet: it cannot be read out, so it keeps its descriptor.
  template <typename Open>
  auto open_with_descriptors(Open open, const Frame* keep = nullptr) -> decltype(open()) {
    for (;;) {
      auto opened = open();
      if (opened.ok() || !platform::out_of_descriptors(opened.error()) || !give_back_descriptors(keep)) {
        return opened;
      }
    }
  }

  Result<std::optional<platform::DirEntry>> next_entry(Frame& frame) {
    if (!frame.dir) {
      if (frame.unread.empty()) return std::optional<platform::DirEntry>();
      platform::DirEntry entry = std::move(frame.unread.front());
      frame.unread.pop_front();
      return std::optional<platform::DirEntry>(std::move(entry));
    }
    // The first entry opens the listing, which takes a descriptor too.
    return open_with_descriptors([&] { return frame.dir->next_entry(); }, &frame);
  }

  // Closes the outermost folder still held (other than `keep`), after reading the rest of its listing;
  // false when there is none.
  bool give_back_descriptors(const Frame* keep) {
    for (Frame& frame : stack_) {
      if (!frame.dir || &frame == keep) continue;
      for (;;) {
        auto entry = frame.dir->next_entry();
        if (!entry.ok() || !entry->has_value()) break;
        frame.unread.push_back(std::move(**entry));
      }
      frame.dir.reset();
      return true;
    }
    return false;
  }

  // Looks at one entry whose full path is in path_; true when it is a folder to enter.
  bool examine(std::string_view name, FileKind kind) {
    if (is_skipped(name)) return false;
    if (results_.size() >= limit_) {
      stopped_ = true;
      return false;
    }
    const bool is_dir = kind == FileKind::directory;
    if (matcher_.matches(name)) {
      results_.push_back(Json{{"path", utf8_sanitize(path_)}, {"type", is_dir ? "dir" : "file"}});
    }
    return is_dir;
  }

  NameMatcher matcher_;
  std::uint64_t limit_;
  Json results_ = Json::array();
  std::vector<Frame> stack_;
  std::string path_;
  bool stopped_ = false;
};

}  // namespace

Result<Json> search_files(const Json& args, const AllowedRoots& roots) {
  KIVO_TRY(const std::string root_text, required_str_arg(args, "root"));
  KIVO_TRY(const fs::path root, ensure_in_allowed_roots(root_text, roots));
  KIVO_TRY(const std::string query, required_str_arg(args, "query"));
  Search search(query, result_limit(args));
  search.run(root);
  return std::move(search).result();
}

}  // namespace kivo
