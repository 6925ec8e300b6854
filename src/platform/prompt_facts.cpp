/*
 * Holds two Markdown sections as constants and serves each, converted to CR LF, as a PromptFacts
 * that lives until the program ends. Each accessor builds its text on the first call and returns
 * the same object from then on. PromptFacts carries only views, so the converted text sits in a
 * static string beside it. The two accessors work alike and differ in the operating system's name
 * and the section they use.
 */
#include "platform/prompt_facts.h"

#include <string>

#include "util/text.h"

namespace kivo {
namespace {

// The sections are written here with line feeds; the prompt carries them with CR LF.
constexpr std::string_view kWindowsConventions = R"(# Windows paths & conventions

- Absolute paths include a drive letter, e.g. `C:/Users/Ana/Documents/report.docx`. The tools accept `/` as the separator as well as `\`, and `/` is preferred in tool arguments. If you do write backslashes inside a JSON string, double them (`C:\\Users\\Ana`).
- The file system is case-insensitive but case-preserving: `Report.docx` and `report.docx` are the same file. Never create two names that differ only in case, and match existing names case-insensitively.
- The user profile folder is `C:/Users/<name>`. Its known folders are `Desktop`, `Documents`, `Downloads` and `Pictures` inside it, plus `AppData/Roaming` (roaming application data) and `AppData/Local` (local application data).
- Reserved names are illegal in any letter case and with any extension: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 (so `con.txt` is invalid too). The characters `< > : " | ? *` are illegal in names, and a name cannot end in a space or a dot.
- Hidden files are marked by an attribute, not by a leading dot; a leading dot is an ordinary character.
- Text files commonly use CR LF line endings; when you edit a file, keep the line-ending style it already has.
- Keep full paths short: paths longer than 260 characters can fail.

## `run_shell` on Windows

- Commands run under PowerShell with `-NoProfile -NonInteractive`: use PowerShell cmdlets (`Get-ChildItem`, `Move-Item`, `Copy-Item`, `Remove-Item`, `New-Item`, `Rename-Item`), not cmd.exe syntax such as `dir /s`, `copy /y` or `%VAR%`.
- Put paths that contain spaces in single quotes: `'C:/Users/Ana/My Files'`.
- Wildcards work in `-Path`: `Get-ChildItem -Path 'C:/Photos/*.jpg'`.
- Overwriting is not prevented by default: `Copy-Item` replaces an existing file silently, and so does `Move-Item -Force`. Check with `Test-Path` first when a collision is possible.
- Use `-Recurse` to descend into folders, and `-Force` sparingly (it also touches hidden and read-only items).
- Example bulk move: `New-Item -ItemType Directory -Force -Path 'C:/Photos/2024' | Out-Null; Move-Item -Path 'C:/Photos/*.jpg' -Destination 'C:/Photos/2024'`)";

// A raw string: backslashes, quotes and line breaks reach the prompt as they stand here, and the
// first closing parenthesis followed directly by a double quote ends it, so the text must not
// contain that pair. It ends without a line break. The run_shell part states how commands are
// started (/bin/sh -c, empty standard input), so it has to change together with that behaviour.
constexpr std::string_view kPosixConventions = R"(# Linux paths & conventions

- Absolute paths start at the root `/`, e.g. `/home/ana/Documents/report.odt`. There are no drive letters, and `/` is the only separator (a backslash is an ordinary character in a name).
- The file tools do not expand `~` or environment variables: write the home folder out in full.
- The file system is case-sensitive: `Report.txt` and `report.txt` are two different files. Match existing names exactly, and never create two names that differ only in case.
- The user's home folder is usually `/home/<name>`. `Desktop`, `Documents`, `Downloads` and `Pictures` inside it are the usual user folders (their names can be translated); settings live under `~/.config` and application data under `~/.local/share`.
- Any character but `/` and the NUL byte may appear in a name. Avoid names that start with `-` or contain line breaks, and quote names with spaces or shell characters.
- Hidden files and folders are those whose name begins with a dot (`.config`); there is no hidden attribute.
- Text files use LF line endings; when you edit a file, keep the line-ending style it already has.
- A script needs its executable bit (`chmod +x`) or an explicit interpreter (`python3 script.py`, `sh script.sh`).

## `run_shell` on Linux

- Commands run under `/bin/sh -c`, a POSIX shell that may not be bash: no `[[ ]]`, arrays, brace expansion or other bash-only syntax (call `bash -c '...'` explicitly when you need it). Standard input is empty, so nothing can prompt.
- Put paths that contain spaces in single quotes: `'/home/ana/My Files'`.
- Globs are expanded by the shell: `mv -- *.jpg pics/`. A glob that matches nothing stays as literal text.
- Overwriting is not prevented by default: `mv` and `cp` replace existing files silently. Use `mv -n` and `cp -n` (no-clobber), or test with `[ -e path ]` first.
- `cp -r` and `rm -r` recurse; use `rm -r` sparingly, and never on broad globs or the home folder.
- Example bulk move: `mkdir -p pics && mv -n -- *.jpg pics/`)";

}  // namespace

const PromptFacts& windows_prompt_facts() {
  // Static because the facts below only point into this string; an ordinary local would leave them
  // dangling after the return. The language runs the initialiser once, even when several threads
  // make the first call together.
  static const std::string conventions = with_crlf(kWindowsConventions);
  // Has to come after the string it views. Statics are destroyed in reverse order, so the view
  // also goes before its text.
  static const PromptFacts facts{"windows", conventions};
  return facts;
}

const PromptFacts& posix_prompt_facts() {
  // Converted once and then left alone: changing this string later could move its buffer, and the
  // view in the facts would point at freed memory.
  static const std::string conventions = with_crlf(kPosixConventions);
  // The name is "linux" on whatever POSIX system uses these facts; it is fixed here and not asked
  // of the system.
  static const PromptFacts facts{"linux", conventions};
  return facts;
}

}  // namespace kivo
