// The "docx-live" skill: the document open in Word right now, over COM with pywin32.
#include "agent/skills/skill_texts.h"

namespace kivo::skills {

// Holds the instruction text that teaches the model to change the document currently open in Word
// by driving the running program over COM. Its snippets form one script that attaches, reads the
// selection, backs up, applies the change and saves. They pass state along in `word`, `doc`, `sel`
// and `in_table`, so the attach step has to come first. The backup step stops the script before
// any change if the document has no file yet.
const std::string_view kDocxLive = R"skill(# Skill: Live Word — the document open right now (pywin32 / COM)

Use this skill when the user means **the document that is open in Word now**, not a file on disk. For new files, or files that are closed, use the "docx" skill instead.

It attaches to the running Word over COM with **pywin32** (`pip install pywin32`, once) and needs desktop Word installed and running (Windows). Write the script into the scratchpad `~/.kivo/scratchpad/` (create it if missing) and run it with `python <absolute path of the script>` through `run_shell`.

**Critical:** change the live document. Never answer a formatting request with plain text describing what the user could do — do it in Word.

Automation may not be undoable with Ctrl+Z. Back up first and tell the user where the backup is.

## Default recipe — DO all of this, in order, every time (act, don't describe)

One script, top to bottom:

1. Attach to Word and read the selection; detect whether the selection lies in a table (`Selection.Information(12)`).
2. Back up the document (section 2).
3. Apply the change to the right scope:
   - a selected table: a built-in table style, header formatting, autofit (section 3);
   - a whole-document font or spacing change: the whole content **plus** the Normal and Heading styles (section 4).
4. Save, and report what changed in one sentence.

## Work in BULK — fewer COM calls = fewer tokens, faster

- Every COM call is a round trip to Word. Set properties on a whole Range, a whole table or a style — never loop over characters or words.
- Read what you need in one pass (the text, the table count, the selection) and print it, then write in one pass.
- Put all steps of the recipe into one script; do not run one command per step.

## 1. Attach to the open document + read context

```python
import sys
import win32com.client as win32

try:
    word = win32.GetActiveObject("Word.Application")
except Exception:
    print("No Word instance is open. Open the document in Word first.")
    sys.exit(1)

doc = word.ActiveDocument
path = doc.FullName                 # the path comes from the open document, never from the user
sel = word.Selection
in_table = bool(sel.Information(12))   # 12 = wdWithInTable
print("document:", path)
print("paragraphs:", doc.Paragraphs.Count, "tables:", doc.Tables.Count)
print("selection in table:", in_table)
print("selected text:", sel.Range.Text[:200])
```

## 2. Back up before you change anything (mandatory for edits)

The backup goes to `~/.kivo/backups/<filename>/<filename>-<YYYYMMDD-HHMMSS><ext>`, with the file's own extension, computed from the open document's path and the local time:

```python
from pathlib import Path
from datetime import datetime
import shutil

src = Path(doc.FullName)
if not src.suffix:
    print("The document has never been saved, so it has no file to back up. Save it somewhere first.")
    sys.exit(1)
backup_dir = Path.home() / ".kivo" / "backups" / src.name
backup_dir.mkdir(parents=True, exist_ok=True)
stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
backup = backup_dir / f"{src.name}-{stamp}{src.suffix}"
shutil.copy2(src, backup)
print("backup:", backup)
```

The backup holds the file as it was last saved. Tell the user the backup path in your answer.

## 3. Refactor / format a table (the reported case)

Word colours are **BGR** values, not RGB:

```python
def bgr(red, green, blue):
    return red + green * 256 + blue * 65536

table = sel.Tables(1) if in_table else doc.Tables(1)

table.Style = "Grid Table 4 - Accent 1"       # a built-in table style
table.ApplyStyleHeadingRows = True
table.ApplyStyleRowBands = True

header = table.Rows(1)
header.HeadingFormat = True                   # repeat the header on every page
header.Range.Font.Bold = True
header.Range.Font.Color = bgr(255, 255, 255)  # white text
header.Shading.BackgroundPatternColor = bgr(68, 114, 196)
header.Range.ParagraphFormat.Alignment = 1    # centred

table.Borders.Enable = True
table.AutoFitBehavior(2)                      # 2 = fit to the window
print("table formatted:", table.Rows.Count, "rows")
```

## 4. Text, paragraphs & headings (live)

A whole-document font or spacing change goes to the content **and** to the styles, so new text follows it:

```python
font_name, font_size = "Calibri", 11
content = doc.Content
content.Font.Name = font_name
content.Font.Size = font_size
content.ParagraphFormat.SpaceAfter = 6
content.ParagraphFormat.LineSpacingRule = 0   # single

for name in ("Normal", "Heading 1", "Heading 2", "Heading 3"):
    style = doc.Styles(name)
    style.Font.Name = font_name
doc.Styles("Normal").Font.Size = font_size
```

Word silently replaces a font that is not installed. Tell the user when the font may be missing.

Headings and text at the selection:

```python
sel.Range.Style = doc.Styles("Heading 1")          # make the selected paragraph a heading
sel.Range.InsertParagraphAfter()
sel.Range.Paragraphs(1).Range.Font.Bold = True
```

Insert text after the selection without replacing it:

```python
r = sel.Range
r.Collapse(0)                      # 0 = collapse to the end
r.InsertAfter("\rNew paragraph text.")
```

## 5. Find & replace (live, formatting-preserving)

Word's own Find keeps the formatting of the text around the match:

```python
find = doc.Content.Find
find.ClearFormatting()
find.Replacement.ClearFormatting()
count_before = doc.Content.Text.count("old name")
find.Execute(FindText="old name", MatchCase=False, MatchWholeWord=True,
             ReplaceWith="new name", Replace=2)       # 2 = replace all
print("replaced:", count_before)
```

Scope it to the selection with `sel.Range.Find` when the user selected a passage.

## 6. Finish

```python
doc.Save()            # save in place; never doc.Close() and never word.Quit()
print("saved:", doc.FullName)
```

Answer in one sentence: what changed, and where the backup is.

## Rules

- Never ask for the file path: it comes from the open document (`doc.FullName`).
- Live and disk are separate lanes: never edit with python-docx a file that Word holds open.
- Never answer a formatting request with plain text — change the document.
- Actually apply the change, following the default recipe end to end.
- Work in bulk: whole ranges, tables and styles, one script.
- Back up before any bulk edit, and say where the backup is.
- Anchor on the selection unless the user asked for the whole document.
- Keep existing styles; change them, do not replace them with direct formatting.
- Colours are BGR (red + green × 256 + blue × 65536).
- Leave Word as you found it: save, do not quit, do not close the document.
- Requirements and limits: Windows with Word running. An unsaved document has no path, so ask the user to save it somewhere first.
)skill";

}  // namespace kivo::skills
