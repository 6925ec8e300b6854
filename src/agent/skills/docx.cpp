// The "docx" skill: Word files on disk, with python-docx.
#include "agent/skills/skill_texts.h"

namespace kivo::skills {

// Holds the instruction text that teaches the model to create, inspect and edit closed Word files
// through short Python scripts. The text sets a path: extract and list the content, copy the file
// to a backup folder, edit with python-docx, then save. Its snippets are pieces of one script
// rather than separate programs, so names such as `doc` and `replace_everywhere` set up in one
// section are used in later ones. At run time nothing here executes; the constant is plain data
// that reaches callers through `skill_text`.
const std::string_view kDocx = R"skill(# Skill: Word documents (.docx / .doc)

Do Word work with `run_shell` and Python. **python-docx** creates and edits .docx files; **docx2txt** or **LibreOffice** read the text and convert the old .doc format; LibreOffice also exports PDF. Install once (pip runs without approval):

```
pip install python-docx docx2txt
```

Write a short script into the scratchpad `~/.kivo/scratchpad/` (create the folder if it is missing) and run it with `python <absolute path of the script>` instead of long one-line commands. Leave no working files next to the user's documents. The deliverable is a .docx file, or a PDF or text export when the user asks for one.

Back up an existing file before you edit it: create the folder `~/.kivo/backups/<filename>/`, then copy the file into it as `<filename>-<YYYYMMDD-HHMMSS>.docx`, keeping its metadata.

**Golden rule — read first, act second.** Extract the text and list the paragraphs, headings and tables before you change anything.

## 1. File & document operations

```python
from pathlib import Path
from datetime import datetime
import shutil
from docx import Document

src = Path(r"/path/to/report.docx")     # the user's file, absolute path

# Back up before editing: folder first, then a copy that keeps the metadata
backup_dir = Path.home() / ".kivo" / "backups" / src.name
backup_dir.mkdir(parents=True, exist_ok=True)
stamp = datetime.now().strftime("%Y%m%d-%H%M%S")
shutil.copy2(src, backup_dir / f"{src.name}-{stamp}.docx")

doc = Document(src)            # open an existing file
new = Document()               # or start an empty one
doc.save(src)                  # save in place (or to a new path for a copy)
```

Old .doc files: convert first, then work on the .docx.

```
libreoffice --headless --convert-to docx --outdir DIR FILE.doc
```

Export on request:

```
libreoffice --headless --convert-to pdf --outdir DIR out.docx
libreoffice --headless --convert-to txt --outdir DIR out.docx
```

Merge several documents with docxcompose (`pip install docxcompose`):

```python
from docx import Document
from docxcompose.composer import Composer
master = Document("part1.docx")
composer = Composer(master)
for name in ["part2.docx", "part3.docx"]:
    composer.append(Document(name))
composer.save("merged.docx")
```

## 2. Inspect structure before editing

Plain text in one line:

```
python -c "import docx2txt; print(docx2txt.process(r'/path/to/file.docx'))"
```

Paragraphs with their styles, then the tables:

```python
from docx import Document
doc = Document(path)
for i, p in enumerate(doc.paragraphs):
    if p.text.strip():
        print(i, p.style.name, "|", p.text[:80])
for t, table in enumerate(doc.tables):
    print(f"table {t}: {len(table.rows)} x {len(table.columns)}")
    for row in table.rows[:3]:
        print("   ", [c.text for c in row.cells])
sec = doc.sections[0]
print("page", sec.page_width.inches, "x", sec.page_height.inches, "in")
```

Use what you printed: headings, style names and table positions decide where to edit.

## 3. Text content & editing

Replace at the level of runs so that bold, italics and fonts survive:

```python
def replace_in_paragraph(p, old, new):
    if old not in p.text:
        return False
    for run in p.runs:
        if old in run.text:
            run.text = run.text.replace(old, new)
            return True
    # the phrase is split over several runs: join them into the first run
    full = p.text.replace(old, new)
    for run in p.runs[1:]:
        run.text = ""
    p.runs[0].text = full
    return True

def replace_everywhere(doc, old, new):
    for p in doc.paragraphs:
        replace_in_paragraph(p, old, new)
    for table in doc.tables:            # tables hold paragraphs too
        for row in table.rows:
            for cell in row.cells:
                for p in cell.paragraphs:
                    replace_in_paragraph(p, old, new)
```

Insert before an anchor paragraph found by its text:

```python
anchor = next(p for p in doc.paragraphs if p.text.startswith("Conclusion"))
anchor.insert_paragraph_before("New paragraph above the conclusion.", style="Normal")
```

Append text with formatting:

```python
p = doc.add_paragraph()
r = p.add_run("Important: ")
r.bold = True
p.add_run("the deadline is Friday.")
```

## 4. Structure & headings

Use real heading levels and list styles:

```python
doc.add_heading("Annual Report", level=0)     # level 0 is the Title style
doc.add_heading("Summary", level=1)
doc.add_heading("Details", level=2)
doc.add_paragraph("First point", style="List Bullet")
doc.add_paragraph("Sub point", style="List Bullet 2")
doc.add_paragraph("Step one", style="List Number")
```

Turn existing bold lines into headings by changing their style, not their text:

```python
for p in doc.paragraphs:
    if p.runs and all(r.bold for r in p.runs) and len(p.text) < 80:
        p.style = doc.styles["Heading 2"]
```

## 5. Paragraph & page formatting

```python
from docx.shared import Pt, Inches, RGBColor
from docx.enum.text import WD_ALIGN_PARAGRAPH
from docx.enum.section import WD_ORIENT
from docx.oxml import OxmlElement
from docx.oxml.ns import qn

normal = doc.styles["Normal"]
normal.font.name = "Calibri"
normal.font.size = Pt(11)
pf = normal.paragraph_format
pf.space_after = Pt(6)
pf.line_spacing = 1.15

for p in doc.paragraphs:
    if p.style.name == "Normal":
        p.alignment = WD_ALIGN_PARAGRAPH.JUSTIFY

sec = doc.sections[0]
sec.page_width, sec.page_height = Inches(8.5), Inches(11)     # US Letter, set explicitly
for side in ("left_margin", "right_margin", "top_margin", "bottom_margin"):
    setattr(sec, side, Inches(1))

# Landscape: swap the dimensions as well as the orientation
sec.orientation = WD_ORIENT.LANDSCAPE
sec.page_width, sec.page_height = sec.page_height, sec.page_width

# Header, and a footer with a PAGE field built from raw XML
sec.header.paragraphs[0].text = "Confidential"
footer = sec.footer.paragraphs[0]
footer.alignment = WD_ALIGN_PARAGRAPH.CENTER
run = footer.add_run()
for kind, text in (("begin", None), (None, "PAGE"), ("end", None)):
    if kind:
        el = OxmlElement("w:fldChar")
        el.set(qn("w:fldCharType"), kind)
    else:
        el = OxmlElement("w:instrText")
        el.set(qn("xml:space"), "preserve")
        el.text = text
    run._r.append(el)
```

## 6. Tables

```python
from docx.shared import Inches, RGBColor
from docx.oxml import OxmlElement
from docx.oxml.ns import qn

rows = [("Item", "Qty", "Price"), ("Paper", "10", "4.50"), ("Ink", "2", "19.90")]
table = doc.add_table(rows=len(rows), cols=3)
table.style = "Light Grid Accent 1"
widths = [Inches(3.5), Inches(1), Inches(1.5)]
for r, values in enumerate(rows):
    for c, value in enumerate(values):
        cell = table.cell(r, c)
        cell.text = value
        cell.width = widths[c]                    # set the width on every cell
for cell in table.rows[0].cells:
    cell.paragraphs[0].runs[0].bold = True

def shade(cell, hex_fill):                         # cell shading through raw XML
    tc_pr = cell._tc.get_or_add_tcPr()
    shd = OxmlElement("w:shd")
    shd.set(qn("w:val"), "clear")
    shd.set(qn("w:color"), "auto")
    shd.set(qn("w:fill"), hex_fill)
    tc_pr.append(shd)

for cell in table.rows[0].cells:
    shade(cell, "D9E2F3")

merged = table.cell(1, 0).merge(table.cell(1, 1))   # merge two cells
```

## 7. Media & objects

```python
from docx.shared import Inches
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
import docx

doc.add_picture("chart.png", width=Inches(6))        # size by width; height follows
doc.add_paragraph("Figure 1: Sales by region", style="Caption")

def add_hyperlink(paragraph, url, text):             # a relationship plus raw XML
    r_id = paragraph.part.relate_to(url, docx.opc.constants.RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    link = OxmlElement("w:hyperlink")
    link.set(qn("r:id"), r_id)
    run = OxmlElement("w:r")
    props = OxmlElement("w:rPr")
    style = OxmlElement("w:rStyle")
    style.set(qn("w:val"), "Hyperlink")
    props.append(style)
    run.append(props)
    t = OxmlElement("w:t")
    t.text = text
    run.append(t)
    link.append(run)
    paragraph._p.append(link)

add_hyperlink(doc.add_paragraph("See "), "https://example.com", "the website")
```

## 8. Templates & automation (biggest time-saver)

Mail merge with docxtpl (`pip install docxtpl`). The template holds `{{ name }}` placeholders; reload it for every record, because rendering changes the loaded document:

```python
from docxtpl import DocxTemplate
records = [{"name": "Ada", "amount": "120.00"}, {"name": "Lin", "amount": "75.50"}]
for rec in records:
    tpl = DocxTemplate("letter_template.docx")      # fresh copy each time
    tpl.render(rec)
    tpl.save(f"letter_{rec['name']}.docx")
```

Bulk work over a folder, in one script:

```python
from pathlib import Path
from docx import Document
for path in Path(folder).glob("*.docx"):
    doc = Document(path)
    replace_everywhere(doc, "2023", "2024")
    doc.save(path)
    print("updated", path.name)
```

## 9. Review & advanced (honest limits)

- Comments, tracked changes, footnotes, text boxes, watermarks and a live table of contents cannot be authored reliably with python-docx.
- Offer the nearest real alternative and say which one you used: a "Contents" heading with the heading list instead of a TOC field (Word builds the real one with References → Table of Contents), an italic "Note:" paragraph instead of a comment, a header line instead of a watermark.
- Read existing comments or tracked changes only by inspecting the XML (`doc.part.package`), and say so.

## Rules

- Actually apply the formatting the user asked for — in bulk, in one script, never character by character and never by describing it.
- Read before writing; edit by matching text or style, not by a guessed paragraph index.
- Edit in place; do not rebuild the document from its text (that loses formatting, images and styles).
- Real styles only: never typed bullets, dashes or numbers, never bold text posing as a heading.
- One idea per paragraph; no line breaks inside a run to fake paragraphs.
- Set table cell widths on every cell.
- Set the page size and margins explicitly.
- Be honest about limits (no live table of contents, watermark, text box, footnote or tracked-change authoring): offer the nearest real alternative and say which.
- Deliver .docx unless the user asked for another format.
)skill";

}  // namespace kivo::skills
