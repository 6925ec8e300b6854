// The "xlsx-live" skill: the workbook open in Excel right now, over COM with xlwings.
#include "agent/skills/skill_texts.h"

namespace kivo::skills {

// Holds the instruction text that teaches the model to change the workbook currently open in Excel
// by driving the running program with xlwings. Its snippets build one script: attach and read the
// sheet, back up, write and format, add totals and charts, sweep for circular sums, save. Later
// steps rely on names from earlier ones, such as `ws`, `rng` and `last`, so their order matters.
// The backup precedes the changes because automation clears Excel's undo history.
const std::string_view kXlsxLive = R"skill(# Skill: Live Excel — the workbook open right now (xlwings / COM)

Use this skill when the user means **the workbook that is open in Excel now**. For new files, or files that are closed, use the "xlsx" skill instead.

It talks to the running Excel over COM with **xlwings** (`pip install xlwings`, once) and needs desktop Excel installed and running (Windows or Mac). Write the script into the scratchpad `~/.kivo/scratchpad/` (create it if missing) and run it with `python <absolute path of the script>` through `run_shell`.

**Critical:** automation clears Excel's undo stack. Save a timestamped backup first, say where it is, and only then change the workbook.

## Default recipe — DO all of this, in order, every time (act, don't describe)

One script, top to bottom:

1. Attach to Excel and read the whole used range once; print the header and the row and column counts.
2. Back up the workbook (section 2).
3. Format the whole table: bold white centred header on a fill, thin borders, a number format per column, autofit (section 4).
4. Turn the data into a banded Excel table — a list object with style "TableStyleMedium9", which also adds the filter buttons — and apply any filter or sort the user asked for.
5. Add requested totals as bounded formulas (section 4b).
6. Run the circular-sum sweep (section 6), then save.
7. Report in one sentence what changed and where the backup is.

## Work in BULK — fewer COM calls = fewer tokens, faster, fewer mistakes

- Every COM call is a round trip to Excel. Read a whole range into Python with one `.value`, write a whole block back with one assignment.
- Format whole ranges (the header row, a whole column of the table) in one call, never cell by cell.
- Put every step of the recipe into one script.

## 1. Attach to the open workbook + read context

```python
import sys
import xlwings as xw

if not xw.apps:
    print("No Excel instance is open. Open the file in Excel first.")
    sys.exit(1)

app = xw.apps.active
wb = app.books.active
ws = wb.sheets.active
path = wb.fullname                    # the path comes from the open workbook, never from the user

# A single selected cell names the sheet, not the scope: act on the whole used range
# (or the current region) unless the user clearly scoped the request.
rng = ws.used_range
values = rng.value                    # one read for the whole table
header = values[0] if values and isinstance(values[0], list) else values
print("workbook:", path, "sheet:", ws.name)
print("used range:", rng.address, rng.shape)
print("header:", header)
print("selection:", app.selection.address)
```

## 2. Back up before you change anything (mandatory for edits)

The backup goes to `~/.kivo/backups/<filename>/<filename>-<YYYYMMDD-HHMMSS><ext>`, with the file's own extension, computed from the open workbook's path and the local time:

```python
from pathlib import Path
from datetime import datetime
import shutil

src = Path(wb.fullname)
if not src.suffix:
    print("The workbook has never been saved, so it has no file to back up. Save it somewhere first.")
    sys.exit(1)
backup_dir = Path.home() / ".kivo" / "backups" / src.name
backup_dir.mkdir(parents=True, exist_ok=True)
stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
backup = backup_dir / f"{src.name}-{stamp}{src.suffix}"
shutil.copy2(src, backup)
print("backup:", backup)
```

The backup holds the file as it was last saved. Tell the user the backup path before the big change.

## 3. Read / write values

```python
data = ws.range("A1").expand().value              # the current region as a list of rows
col = {name: i for i, name in enumerate(data[0])}  # header -> index, never invent or rename headers

ws.range("F1").value = "Margin"                    # one new column: header ...
ws.range("F2").value = [[row[col["Profit"]] / row[col["Revenue"]] if row[col["Revenue"]] else None]
                        for row in data[1:]]       # ... and all its values in one write
```

## 4. Format live (the usual ask: "make it appealing")

```python
rng = ws.range("A1").expand()
rows, cols = rng.shape
header = rng.rows[0]
header.color = (68, 114, 196)                 # fill, RGB
header.font.color = (255, 255, 255)
header.font.bold = True
header.font.size = 11
header.font.name = "Calibri"
header.api.HorizontalAlignment = -4108        # centre
rng.api.Borders.LineStyle = 1                 # thin borders everywhere
rng.api.Borders.Weight = 2

formats = {"Revenue": "$#,##0.00", "Margin": "0.0%", "Date": "yyyy-mm-dd"}
names = rng.rows[0].value
for name, fmt in formats.items():
    if name in names:
        i = names.index(name)
        ws.range((2, i + 1), (rows, i + 1)).number_format = fmt

rng.columns.autofit()
ws.activate()
app.api.ActiveWindow.SplitRow = 1             # freeze the header row
app.api.ActiveWindow.FreezePanes = True

# A banded table with filter buttons
table = ws.tables.add(source=rng, name="Data", table_style_name="TableStyleMedium9")

# Filter and sort with Python keyword arguments (not the Visual Basic form)
rng.api.AutoFilter(Field=2, Criteria1="West")
rng.api.Sort(Key1=rng.columns[2].api, Order1=2, Header=1)   # Order1 2 = descending, Header 1 = yes
```

## 4b. Formulas & totals (bounded ranges — avoid circular refs)

Put totals one row below the data. Find the last row from the bottom of the column, and never put a whole-column sum inside its own column:

```python
last = ws.range("C" + str(ws.cells.last_cell.row)).end("up").row
ws.range(f"B{last + 1}").value = "Total"
ws.range(f"C{last + 1}").formula = f"=SUM(C2:C{last})"      # bounded: C2:C{last}, never C:C
ws.range(f"C{last + 1}").font.bold = True
```

## 5. Charts (native, live)

```python
chart = ws.charts.add(left=ws.range("H2").left, top=ws.range("H2").top, width=480, height=280)
chart.set_source_data(ws.range(f"A1:C{last}"))
chart.chart_type = "column_clustered"         # also "line", "pie", "bar_clustered", ...
chart.api[1].HasTitle = True
chart.api[1].ChartTitle.Text = "Revenue by region"
```

## 6. Post-step: auto-fix circular full-column sums (MANDATORY before save)

A formula such as `=SUM(E:E)` in column E refers to itself. Before saving, rewrite every whole-column reference inside a formula that lies in one of those columns into a bounded range: from row 2 (row 1 when row 1 is not text) to the last non-empty row above the formula's cell.

```python
import re
from xlwings.utils import col_name

def fix_circular_sums(ws):
    rng = ws.used_range
    first_row, first_col = rng.row, rng.column
    formulas = rng.formula
    if not isinstance(formulas, (list, tuple)) or not isinstance(formulas[0], (list, tuple)):
        formulas = [[formulas]]
    fixes = 0
    for r, row in enumerate(formulas):
        for c, formula in enumerate(row):
            if not isinstance(formula, str) or not formula.startswith("="):
                continue
            cell_row, cell_col = first_row + r, first_col + c
            letter = col_name(cell_col)

            def bounded(match):
                a, b = match.group(1), match.group(2)
                if a != letter and b != letter:
                    return match.group(0)            # another column: not circular
                start = 1 if not isinstance(ws.range((1, cell_col)).value, str) else 2
                end = start
                for probe in range(cell_row - 1, start - 1, -1):
                    if ws.range((probe, cell_col)).value not in (None, ""):
                        end = probe
                        break
                return f"{a}{start}:{b}{end}"

            fixed = re.sub(r"\$?\b([A-Z]{1,3}):\$?([A-Z]{1,3})\b", bounded, formula)
            if fixed != formula:
                ws.range((cell_row, cell_col)).formula = fixed
                print(f"fixed {letter}{cell_row}: {formula} -> {fixed}")
                fixes += 1
    return fixes

fix_circular_sums(ws)
```

## 7. Finish

```python
wb.save()              # save in place; never wb.close() and never app.quit()
print("saved:", wb.fullname)
```

Formulas stay live: no LibreOffice recalculation step is needed here. Answer in one sentence: what changed, and where the backup is.

## Rules

- Never ask for the file path: it comes from the open workbook (`wb.fullname`).
- Live and disk are separate lanes: never edit with openpyxl a file that Excel holds open.
- Back up before any bulk edit.
- Read the whole table, not one cell.
- Never invent or rename headers.
- Actually apply formatting and filters, following the default recipe.
- Work in bulk: whole ranges, one script.
- Bounded formulas only.
- Always run the circular-sum sweep before saving.
- State big or irreversible changes, and the backup, before doing them.
- Formulas stay live; no LibreOffice step is needed.
- Leave Excel as you found it: save, do not quit, do not close the workbook.
- Requirements and limits: Windows or Mac with Excel running. An unsaved workbook has no path, so ask the user to save it somewhere first.
)skill";

}  // namespace kivo::skills
