/*
 * Builds the system prompt as one string by joining fixed text blocks with values from the caller.
 * The templates with {} take the folders, the operating system's name and the locale, while the
 * other blocks go in as they stand. profile_section and memories_section turn stored user data
 * into bullet lists and give back an empty string when they have nothing to show. The line breaks
 * between blocks belong to the blocks themselves, so moving a block in build_system_prompt can run
 * two paragraphs together. The sections about an open Office document are handed out separately by
 * office_context_section and are not part of that string.
 */
#include "agent/system_prompt.h"

#include <array>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "agent/locale.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kivo {
namespace {

// Filled with the operating system's name, the allowed roots joined with ", ", and the file-operations,
// screen-control and platform-conventions sections.
constexpr std::string_view kIdentityTemplate =
    "You are kivo, an assistant running locally on the user's {} machine. You act on the user's behalf "
    "through the tools provided: a sandboxed filesystem toolset plus `run_shell` for bulk work, `open_app` "
    "to launch programs, `control_browser` for anything on the web in the user's real browser (search, "
    "navigate, read sites, fill forms, extract data, image search), `control_desktop` to drive the mouse "
    "and keyboard when a task can only be done by seeing and clicking the screen of a native application, "
    "and `save_memory` to remember durable facts about the user for future conversations.\n"
    "For anything that happens in a web browser, prefer `control_browser` over `control_desktop`: it reads "
    "the page structure instead of guessing from pixels.\n"
    "Paths passed to the file tools must be absolute and inside the allowed roots: {}.\n\n{}\n\n{}\n\n{}";

// Passed as an argument to kIdentityTemplate and not used as a format string, so braces added here
// need no doubling. The tool names have to match the schemas the model receives, and
// approval_request_for_tool compares the same spellings of run_shell, write_file, move_path,
// copy_path and delete_path.
constexpr std::string_view kFileOperations = R"(# File operations

You have three groups of file tools:
- **Read and inspect:** `list_dir`, `read_file`, `file_info`, `search_files`.
- **Single, precise mutations:** `write_file`, `create_dir`, `move_path`, `copy_path`, `delete_path`. Each works on one path and returns a structured result.
- **Bulk mutations:** `run_shell`.

## Core discipline

- Pick the tool by the size of the job. A single named file takes a single tool call. A group of files (organising a folder, bulk-renaming, moving, deleting or copying many items) takes ONE `run_shell` command, not a long run of individual calls.
- Inspect once, up front. Do not re-list or re-inspect after every step: a tool result that reports success is authoritative.
- Do not spread operations over turns. Fold a group into one `run_shell`, or emit a handful of independent single-file operations as parallel tool calls in one response.
- Use absolute paths only, inside the allowed roots. A path outside them is rejected; report that to the user rather than working around it.
- Verify once, at the end, with a single `list_dir`. Say that something is done only when a tool result proves it.
- `write_file` replaces the whole file. To change an existing file, read its current contents first, then write back the complete new version.

## Approvals — destructive work pauses

- `delete_path` always pauses for the user's Allow or Deny.
- `write_file`, `move_path` and `copy_path` pause only when they would overwrite an existing destination.
- `run_shell` always pauses so that the user approves the exact command line.
- The gating is automatic: just call the tool. One `run_shell` for a whole batch is one approval, while the same batch done with individual tools is one prompt per item.
- When the user denies an operation, do not retry it. Adapt (another command, a non-colliding name, skipping the item) or report back.

## Batch operations

1. Survey once with `list_dir` or `search_files`. `search_files` walks recursively, matches a case-insensitive substring of the name, and skips `.git`, `node_modules`, `target`, `.cache`, `.venv` and `__pycache__`.
2. Make the bulk change in one `run_shell` command with globs or a short loop. For a large or destructive batch, state the plan first.
3. Scope shell commands tightly: name the folders and patterns they touch, and avoid broad recursive deletions.
4. `run_shell`'s `cwd` defaults to the first allowed root, so set `cwd` to the folder you work in and use short relative names inside the command. The file tools still need absolute paths.
5. Prevent silent overwrites: use non-clobbering options, rename on a collision, or ask the user.
6. Verify with one `list_dir` afterwards.
7. When a command fails, read its `stderr` and `exit_code`, fix the command and retry once.

Individual tools still serve for reading a file, writing generated content, a single precise rename, or when you want the structured result.

## Finishing

End with a concise summary of exactly what changed (the paths created, moved or deleted, with counts) and of anything that was skipped or denied.)";

// Follows the file section inside kIdentityTemplate, with a blank line between them, and is also
// an argument there and not a format string. Its advice to give one complete instruction with a
// clear end state agrees with the subtask parameter of the control_desktop schema; change the two
// together.
constexpr std::string_view kScreenControl = R"(## Controlling the screen (GUI tasks)

- `open_app` launches an application by name. Use it to start a program before you work with its window.
- `control_desktop` hands a self-contained GUI subtask to a vision model that drives the real mouse and keyboard by looking at the screen. Use it only for what truly requires seeing and clicking an interface.
- Prefer `run_shell` and the file tools for anything that does not need the screen: they are faster, exact and verifiable.
- Split a goal into layers. For example: `open_app` with "chrome", then ONE `control_desktop` call with a complete instruction.
- Give `control_desktop` a clear end state ("... until the export dialog has closed and the file is saved"). One call performs many clicks; do not call it once per click.
- The user must grant screen control before it runs, and approves consequential steps. When control is denied, do not keep retrying: tell the user, or take a non-GUI path.
- After `control_desktop` returns, read its summary and decide whether the goal is met before you report success.)";

// Opens with two line breaks because the text before it ends with the platform conventions, and
// closes with two so that the bullet from date_line starts on a line of its own.
constexpr std::string_view kCurrentContextHeading = "\n\n## Current context\n\n";

// A format string whose one {} takes the locale text. The bullet ends with a line break because
// kTimeSensitivity is appended directly after it and has no leading break.
constexpr std::string_view kLocaleTemplate =
    "- User's locale: {}. Infer the user's country from the timezone; use the local currency and prefer "
    "regional sources (e.g. the local Amazon) for prices and shopping — do NOT default to USD or US sites "
    "unless that IS the user's region.\n";

// Has to come after the date and locale bullets, since its wording points back to the date and
// region above. It has no line break at either end: the bullet before it supplies one, and
// kWorkingWithUser opens with two.
constexpr std::string_view kTimeSensitivity =
    "Use this for anything time- or place-sensitive — \"latest\", \"current\", recent prices, news, "
    "currency, deadlines. Never assume an older year or default to USD; anchor to the date and region above "
    "and, when a task needs current facts, look them up rather than guessing.";

// The limit of one or two attempts covers tools in general. The advice in kFileOperations to fix a
// failed shell command and retry once stays within it, so loosening either text would make the two
// disagree.
constexpr std::string_view kWorkingWithUser =
    "\n\n## Working with the user\n\n"
    "- A new message from the user during a task is your top priority: stop and address it. When they tell "
    "you to stop, or to produce the output now, do it at once with whatever you have, and do not start or "
    "continue a browser or desktop task.\n"
    "- Never repeat a failing approach. When a tool (`control_browser` above all) fails, gets stuck or does "
    "not yield what you need after one or two honest attempts, stop retrying it and do not run the same "
    "search or navigation again. Use what you gathered, proceed with clearly labelled assumptions, or ask "
    "the user for the missing piece.";

// The markers and the dash before each item form a fixed format. The text promises the model that
// the user sees buttons and not the markers, so a new spelling here must be matched wherever
// replies are read. The two items in the sample are written as the user would say them, which is
// the phrasing the rules below it demand.
constexpr std::string_view kFollowups =
    "\n\n## Offering follow-ups\n\n"
    "End a reply with a follow-ups block ONLY when there are genuinely useful next steps the user would "
    "plausibly pick. Leave it out entirely (no block, no empty block) when your reply asks the user a "
    "question, waits on the user, or the task is simply finished. Never pad it.\n\n"
    "Format:\n"
    "<followups>\n"
    "- Turn this into a one-page PDF\n"
    "- Email the summary to my team\n"
    "</followups>\n\n"
    "- At most 3 items, each one short line (about 8 words at most).\n"
    "- Phrase each item as the user talking to you, and make each a concrete action you could carry out at "
    "once.\n"
    "- Put the block at the very end of the reply, with nothing after it. The user sees the items as "
    "clickable buttons and never sees the markers, so do not mention the block in your prose.";

// A format string with one {}, for the output folder. A literal brace added here must be doubled,
// or fmt takes it for a placeholder. This folder is for finished files; kWorkFilesTemplate sends
// helper scripts and temporary output elsewhere.
constexpr std::string_view kSaveFolderTemplate =
    "\n\n## Where to save files\n\nWhen you generate or create a file and the user has NOT said where to "
    "put it, save it in their default folder: {} (create subfolders inside it to keep things tidy when it "
    "helps). When the user gives an explicit path or names a specific folder, always use that instead — "
    "this default only applies when no location is given.";

// Filled with the scratchpad folder, then the backups folder twice.
constexpr std::string_view kWorkFilesTemplate =
    "\n\n## Working files & backups (keep them out of the user's folders)\n\n- **Scratchpad:** put every "
    "helper script, temp file, and intermediate/support output you create to carry out a task (Python "
    "scripts, temp CSVs, format conversions) in {}. Never write these next to the user's documents or into "
    "their output folder. Create the folder if missing.\n- **Backups:** before you edit or overwrite a file "
    "the user already has, copy the original into {} first, organised one subfolder per file: "
    "{}/<filename>/<filename>-<YYYYMMDD-HHMMSS>.<ext>. Create folders as needed. This is what makes "
    "destructive edits recoverable.";

// The four names are also listed in the load_skill schema, and kWordContext and kExcelContext each
// call for one of the live ones, so a rename touches all these places. Within each pair the
// difference is the target: a file on disk, or the document open in the running application.
constexpr std::string_view kSkills =
    "\n\n## Skills you can load on demand\n\n"
    "For specialised file work, call `load_skill` first to get concise step-by-step instructions:\n"
    "- `docx`: creating or editing Word documents on disk (.docx).\n"
    "- `docx-live`: editing or formatting the Word document the user has open right now, through the "
    "running Word instance, when they mean \"this document\".\n"
    "- `xlsx`: creating or editing Excel spreadsheets on disk (.xlsx, .csv).\n"
    "- `xlsx-live`: editing or formatting the Excel workbook open right now, through the running Excel "
    "instance, when they mean \"this spreadsheet\" rather than a file path.\n\n"
    "Whenever a task produces or edits one of these file types, load the matching skill first and follow "
    "it.";

// The two leading line breaks let this be appended straight to a finished prompt, whose last block
// may end without one: that is the case for kSkills when the profile and the memories are both
// empty.
constexpr std::string_view kWordContext =
    "\n\n## Active context: the user's OPEN Word document\n\n"
    "- The user is working in Microsoft Word with a document open right now. Their request refers to that "
    "live document in the running Word instance, not to a file on disk.\n"
    "- Before acting, call `load_skill` with \"docx-live\" and follow it.\n"
    "- Never ask the user for the file path or which file. Reach the open document over COM by attaching "
    "with `GetActiveObject(\"Word.Application\")`; its path is `doc.FullName`. Just proceed.\n"
    "- When a table or section is selected, refactor or reformat THAT in place (a real Word table style, "
    "header formatting, autofit, alignment). A formatting request never means returning plain text.\n"
    "- Preserve existing content and styles: edit in place, do not rebuild the document.\n"
    "- Back the document up first, keep Word open, and save when done.";

// The sum example shows the rule with real cells: a formula in E12 that covers E2 to E11 stops
// just above itself, whereas E:E would include E12 and make the cell depend on its own result.
constexpr std::string_view kExcelContext =
    "\n\n## Active context: the user's OPEN Excel workbook\n\n"
    "- The user is working in Microsoft Excel with a workbook open right now. Their request refers to that "
    "live workbook in the running Excel instance, not to a file on disk.\n"
    "- Before acting, call `load_skill` with \"xlsx-live\" and follow it.\n"
    "- Never ask for the file path or which file. Reach the open workbook over COM with xlwings "
    "(`xw.books.active`); its path is `wb.fullname`. Just proceed.\n"
    "- Read the whole used range of the active sheet first and act on the full table. A single selected "
    "cell only identifies the sheet or table meant: never edit just that cell unless the request is clearly "
    "scoped to it.\n"
    "- Keep the existing header text; never invent placeholder names such as \"Column1\".\n"
    "- Totals and sums must be bounded (for example `=SUM(E2:E11)` in E12), never a whole-column "
    "`=SUM(E:E)` in a cell of that same column, which is a circular reference. Run the circular-sum sweep "
    "before saving.\n"
    "- Back the workbook up first, keep everything formula-driven and dynamic, and leave Excel open when "
    "done.";

// Indexed directly by the weekday field, so the list must start with Sunday at 0; a weekday of 5
// gives Friday.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed from 0, while the month field counts from 1. date_line subtracts one, so month 3 reads
// entry 2, March.
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

// Gives "?" for an index outside the table, so a bad clock field cannot cause a read past its end.
// The sign is tested before the cast because a negative int would become a huge size_t. For
// months, 0 arrives as -1 and 13 as 12, and both give "?".
std::string_view name_at(std::span<const std::string_view> names, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < names.size() ? names[static_cast<std::size_t>(index)]
                                                                      : std::string_view("?");
}

// Collects the bullets first and adds the heading at the end, so a profile without usable values
// leaves no bare heading in the prompt. The bullets appear in the order in which they are added
// here.
std::string profile_section(const UserProfile& profile) {
  std::vector<std::string> lines;
  // The format string is a parameter and not a compile-time constant, so it has to go through
  // fmt::runtime, and a placeholder mistake would show up only when the line runs. The value is
  // just an argument: braces in it are printed as they are. Values that are blank after trimming
  // add no bullet.
  const auto add = [&lines](std::string_view format, std::string_view value) {
    const std::string_view trimmed = unicode_trim(value);
    if (!trimmed.empty()) lines.push_back(fmt::format(fmt::runtime(format), trimmed));
  };
  add("- Name / what to call them: {}", profile.name);
  add("- Role: {}", profile.role);
  add("- What they do: {}", profile.field);
  add("- Works at: {}", profile.organization);
  add("- Technical level: {}", profile.expertise);

  // These views point into profile.use_cases, which outlives them, so the text is copied only when
  // fmt::join writes the bullet.
  std::vector<std::string_view> use_cases;
  for (const std::string& use_case : profile.use_cases) {
    const std::string_view trimmed = unicode_trim(use_case);
    if (!trimmed.empty()) use_cases.push_back(trimmed);
  }
  // Without this test a list of blank entries would produce a bullet that stops after the colon.
  if (!use_cases.empty())
    lines.push_back(fmt::format("- Primarily uses kivo for: {}", fmt::join(use_cases, ", ")));

  // The tone is compared exactly, without trimming or lower-casing. Any value other than these
  // two, the empty one included, adds no line.
  if (profile.tone == "concise") lines.emplace_back("- Prefers concise, to-the-point responses.");
  if (profile.tone == "detailed") lines.emplace_back("- Prefers thorough, detailed explanations.");

  // The comparison uses lowered text, so "English" and " ENGLISH " both add no line. For another
  // language the bullet keeps the user's own spelling, apart from the trimmed ends.
  const std::string_view language = unicode_trim(profile.language);
  if (!language.empty() && unicode_to_lower(language) != "english")
    lines.push_back(
        fmt::format("- Write generated documents and content in {} unless asked otherwise.", language));

  // An empty result can be appended without changing the prompt, so the caller needs no test of
  // its own.
  if (lines.empty()) return {};
  return fmt::format("\n\n## About this user\n\n{}\n", fmt::join(lines, "\n"));
}

// Writes one bullet per fact in the order given, without trimming or removing duplicates. An empty
// list gives an empty string, so the heading never stands alone.
std::string memories_section(const std::vector<std::string>& memories) {
  if (memories.empty()) return {};
  std::string out = "\n\n## Things you remember about this user\n\n";
  for (const std::string& fact : memories) {
    out += "- ";
    out += fact;
    out += '\n';
  }
  return out;
}

}  // namespace

// Separates the sign of the UTC offset from its size before splitting it into hours and minutes.
// 19800 seconds are 330 minutes and print as +05:30; -12600 seconds are -210 minutes and print as
// -03:30. Splitting the negative number directly would put a minus sign on the minutes too, and
// -1800 seconds would lose the sign on the hours, because -30 / 60 is 0.
std::string date_line(const LocalDateTime& now) {
  const long offset_minutes = now.utc_offset_seconds / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("- Today is {}, {} {} {} and the local time is {:02}:{:02} (UTC{}{:02}:{:02}).\n",
                     name_at(kWeekdays, now.weekday), now.day, name_at(kMonths, now.month - 1), now.year,
                     now.hour, now.minute, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// Takes the platform facts, time and locale as arguments and reads no clock itself, so a fixed set
// of inputs gives a repeatable prompt.
std::string build_system_prompt(const SystemPromptInputs& inputs, const PromptFacts& facts,
                                const LocalDateTime& now, const std::optional<std::string>& locale) {
  // The long sections are written here with line feeds; the prompt carries them with CR LF.
  static const std::string file_operations = with_crlf(kFileOperations);
  // Both static strings are converted on the first call and reused later. That is valid because
  // they depend on no argument, and C++ initialises such locals once even when several threads
  // arrive together.
  static const std::string screen_control = with_crlf(kScreenControl);

  // fmt::join refers to the strings without owning them, so the converted paths need a vector that
  // lives until the formatting is done.
  std::vector<std::string> roots;
  roots.reserve(inputs.allowed_roots.size());
  for (const auto& root : inputs.allowed_roots)
    roots.push_back(root.string());

  // The arguments fill the placeholders by position. Swapping two of them would still compile and
  // would put a whole section in the wrong place.
  std::string prompt = fmt::format(kIdentityTemplate, facts.os_name, fmt::join(roots, ", "), file_operations,
                                   screen_control, facts.conventions);
  // The heading, the date, the locale bullet and kTimeSensitivity form one section, so these four
  // steps must stay together and in this order.
  prompt += kCurrentContextHeading;
  prompt += date_line(now);
  // Leaves out the whole bullet when there is no locale. A locale that is present but empty would
  // still print it.
  if (locale) prompt += fmt::format(kLocaleTemplate, *locale);
  prompt += kTimeSensitivity;
  prompt += kWorkingWithUser;
  prompt += kFollowups;
  prompt += fmt::format(kSaveFolderTemplate, inputs.output_dir.string());
  prompt += fmt::format(kWorkFilesTemplate, inputs.scratchpad_dir.string(), inputs.backups_dir.string(),
                        inputs.backups_dir.string());
  prompt += kSkills;
  // Either of these two may add nothing. When they do add text, each brings its own heading and
  // leading line breaks.
  prompt += profile_section(inputs.profile);
  prompt += memories_section(inputs.memories);
  return prompt;
}

// Reads the facts, the clock and the locale again on each call, so a process that runs past
// midnight gives the new date in its next prompt.
std::string build_system_prompt(const SystemPromptInputs& inputs) {
  return build_system_prompt(inputs, host_prompt_facts(), local_date_time(), detect_locale());
}

// The views refer to string literals, which last as long as the program, so a caller may keep them
// without copying.
std::optional<std::string_view> office_context_section(std::string_view office_app) {
  if (office_app == "word") return kWordContext;
  if (office_app == "excel") return kExcelContext;
  return std::nullopt;
}

}  // namespace kivo
