// The "xlsx" skill: spreadsheet files on disk, with pandas and openpyxl.
#include "agent/skills/skill_texts.h"

namespace kivo::skills {

// Holds the instruction text that teaches the model to analyse, edit and format closed spreadsheet
// files with Python. It divides the work: pandas reads and summarises data, openpyxl writes
// formulas, formats and charts, and LibreOffice computes the formulas at the end. The snippets
// share `path`, `wb`, `ws`, `df` and `col`, so later sections rely on earlier ones having run.
// Reading the headers comes first because columns are then addressed by name.
const std::string_view kXlsx = R"skill(# Skill: Excel spreadsheets (.xlsx / .xls / .csv / .xlsm)

Do spreadsheet work with `run_shell` and Python: **pandas** to read and analyse, **openpyxl** to write formulas, formatting and charts. Install once (pip runs without approval):

```
pip install openpyxl pandas
```

Write a short script into the scratchpad `~/.kivo/scratchpad/` (create the folder if it is missing) and run it with `python <absolute path of the script>`. Leave no working files next to the user's data. The deliverable is a spreadsheet file, or a PDF or CSV export when the user asks for one.

Back up an existing file before you edit it: create the folder `~/.kivo/backups/<filename>/`, then copy the file into it as `<filename>-<YYYYMMDD-HHMMSS>.xlsx`, keeping its metadata.

**Golden rule — read first, act second.** Print the sheet names, the dimensions and the header row first. Never guess column positions.

## 1. Read / analyze

```python
import pandas as pd
from openpyxl import load_workbook

path = r"/path/to/data.xlsx"                 # the user's file, absolute path
wb = load_workbook(path)                     # .xlsm: load_workbook(path, keep_vba=True)
for ws in wb.worksheets:
    header = [c.value for c in ws[1]]
    print(ws.title, ws.dimensions, header)

df = pd.read_excel(path, sheet_name=0)       # .xls: engine="xlrd", or convert it first
print(df.shape)
print(df.head(10).to_string())
print(df.dtypes)
print(df.describe(include="all").T.to_string())
```

CSV: `pd.read_csv(path)` (try `sep=";"` or `encoding="latin-1"` when the columns come out wrong).

## 2. File & sheet operations

```python
from pathlib import Path
from datetime import datetime
import shutil

src = Path(path)
backup_dir = Path.home() / ".kivo" / "backups" / src.name
backup_dir.mkdir(parents=True, exist_ok=True)
stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
shutil.copy2(src, backup_dir / f"{src.name}-{stamp}.xlsx")

ws = wb.create_sheet("Summary")              # add
wb.copy_worksheet(wb["Data"]).title = "Data (copy)"
wb.move_sheet("Summary", offset=-len(wb.sheetnames) + 1)   # make it the first sheet
del wb["Old"]                                # remove
wb.save(path)
```

Export to PDF on request:

```
libreoffice --headless --convert-to pdf --outdir DIR f.xlsx
```

## 3. Data entry & editing

Address columns by their header name:

```python
ws = wb["Data"]
col = {c.value: c.column for c in ws[1]}          # header -> column number
for row in range(2, ws.max_row + 1):
    qty = ws.cell(row, col["Qty"]).value
    if qty is None:
        ws.cell(row, col["Qty"]).value = 0
ws.append(["2024-06-01", "Paper", 10, 4.5])       # a new row at the end
wb.save(path)
```

## 4. Formatting (the big time-sink)

Format whole rows and columns in one pass:

```python
from openpyxl.styles import Font, PatternFill, Alignment, Border, Side
from openpyxl.utils import get_column_letter

thin = Side(style="thin", color="BFBFBF")
header_fill = PatternFill("solid", fgColor="4472C4")
for cell in ws[1]:
    cell.font = Font(bold=True, color="FFFFFF")
    cell.fill = header_fill
    cell.alignment = Alignment(horizontal="center", vertical="center")
for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=ws.max_column):
    for cell in row:
        cell.border = Border(left=thin, right=thin, top=thin, bottom=thin)
ws.freeze_panes = "A2"

# Auto-fit by measuring the content: longest text + 2, at most 60, at least 8
for column in ws.columns:
    longest = max(len(str(c.value)) if c.value is not None else 0 for c in column)
    ws.column_dimensions[get_column_letter(column[0].column)].width = max(8, min(60, longest + 2))

# Number formats per column
formats = {"Price": "$#,##0.00", "Share": "0.0%", "Date": "yyyy-mm-dd"}
for name, fmt in formats.items():
    for cell in ws[get_column_letter(col[name])][1:]:
        cell.number_format = fmt
```

Conditional formatting:

```python
from openpyxl.formatting.rule import ColorScaleRule, DataBarRule, CellIsRule, FormulaRule
rng = f"C2:C{ws.max_row}"
ws.conditional_formatting.add(rng, ColorScaleRule(start_type="min", start_color="F8696B",
                                                  end_type="max", end_color="63BE7B"))
ws.conditional_formatting.add(rng, DataBarRule(start_type="min", end_type="max", color="638EC6"))
ws.conditional_formatting.add(rng, CellIsRule(operator="lessThan", formula=["0"],
                                              font=Font(color="9C0006")))
ws.conditional_formatting.add(f"A2:D{ws.max_row}", FormulaRule(formula=["$D2>1000"],
                              fill=PatternFill("solid", fgColor="FFF2CC")))
```

Format as a table (banded rows and filter buttons):

```python
from openpyxl.worksheet.table import Table, TableStyleInfo
table = Table(displayName="Sales", ref=f"A1:{get_column_letter(ws.max_column)}{ws.max_row}")
table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
ws.add_table(table)
```

A table needs unique, non-empty headers.

## 5. Formulas & calculations

Write formulas, never values computed in Python, so the sheet stays live. Keep assumptions in their own cells:

```python
ws["F1"] = "Tax rate"
ws["G1"] = 0.2                                  # assumption in its own cell
last = ws.max_row
for row in range(2, last + 1):
    ws[f"E{row}"] = f"=C{row}*D{row}"
    ws[f"F{row}"] = f"=E{row}*$G$1"
ws[f"E{last + 1}"] = f"=SUM(E2:E{last})"        # a bounded range, never E:E inside column E
```

## 6. Sort, filter, clean, validate

```python
df = pd.read_excel(path, sheet_name="Data")
df = df.drop_duplicates()
df["Name"] = df["Name"].str.strip()
df = df.dropna(subset=["Amount"])
df = df.sort_values(["Region", "Amount"], ascending=[True, False])

ws.auto_filter.ref = ws.dimensions              # filter buttons on the header

from openpyxl.worksheet.datavalidation import DataValidation
dv = DataValidation(type="list", formula1='"Open,Closed,Pending"', allow_blank=True)
ws.add_data_validation(dv)
dv.add(f"E2:E{ws.max_row}")
```

Write a cleaned frame back to its own sheet (`df.to_excel(writer, sheet_name="Clean", index=False)` with `pd.ExcelWriter(path, engine="openpyxl", mode="a", if_sheet_exists="replace")`), then format it with openpyxl.

## 7. Analysis & reporting

openpyxl cannot create a PivotTable. Build pivot summaries with pandas and write them as a sheet:

```python
pivot = pd.pivot_table(df, index="Region", columns="Quarter", values="Amount", aggfunc="sum", margins=True)
with pd.ExcelWriter(path, engine="openpyxl", mode="a", if_sheet_exists="replace") as writer:
    pivot.to_excel(writer, sheet_name="Pivot")
```

Native charts, anchored at a cell:

```python
from openpyxl.chart import BarChart, Reference
chart = BarChart()
chart.title = "Sales by region"
data = Reference(ws, min_col=3, min_row=1, max_row=ws.max_row)
cats = Reference(ws, min_col=1, min_row=2, max_row=ws.max_row)
chart.add_data(data, titles_from_data=True)
chart.set_categories(cats)
ws.add_chart(chart, "H2")
```

## 8. Bulk / automation

One script for a whole folder:

```python
from pathlib import Path
frames = [pd.read_excel(p).assign(Source=p.name) for p in Path(folder).glob("*.xlsx")]
combined = pd.concat(frames, ignore_index=True)
combined.to_excel(Path(folder) / "combined.xlsx", index=False)
```

## Recalculate (MANDATORY when the file contains formulas)

openpyxl writes formulas but does not calculate them. After writing formulas, recalculate with LibreOffice, reopen the result with computed values and check for errors; repeat until it is clean:

```
libreoffice --headless --convert-to xlsx --outdir DIR out.xlsx
```

```python
from openpyxl import load_workbook
errors = ("#REF!", "#DIV/0!", "#VALUE!", "#NAME?", "#N/A", "#NULL!", "#NUM!")
wb = load_workbook(recalculated_path, data_only=True)
bad = [(ws.title, c.coordinate, c.value) for ws in wb.worksheets for row in ws.iter_rows()
       for c in row if isinstance(c.value, str) and c.value in errors]
print(bad or "no formula errors")
```

Fix every error in the formulas and run the check again. `data_only=True` is for reading only: saving such a workbook replaces the formulas by values.

## Rules

- Apply formatting and filters in bulk: whole columns, vectorised pandas, one script.
- Read before writing; address columns by their header name.
- Formulas, never values computed in Python; assumptions in their own cells.
- Zero formula errors in the delivered file.
- Preserve what you did not touch: edit in place.
- Number formats: "$#,##0.00" for money, "0.0%" for percentages, "yyyy-mm-dd" for dates; years as text; negatives in parentheses; zeros as a dash.
- `data_only=True` is for reading only.
- A table needs unique, non-empty headers.
- Be honest about limits: no live PivotTables, macros or threaded comments — say what you did instead.
- Deliver .xlsx unless the user asked for another format.
- Financial colour convention: blue font for inputs, black for formulas, green for links to other sheets, red for links to other files, yellow fill for key assumptions.
)skill";

}  // namespace kivo::skills
