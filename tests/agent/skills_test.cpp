/*
 * Checks the skill documents that skill_text returns by name. First the lookup itself is tested,
 * then each document's title, line endings, section order and required phrases. The expected
 * values are literal copies, so rewording a heading or a listed phrase in a document means
 * changing it here too.
 */
#include "agent/skills.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(SkillText, MatchesOnlyTheFourExactNames) {
  for (const char* name : {"docx", "docx-live", "xlsx", "xlsx-live"})
    EXPECT_TRUE(skill_text(name)) << name;
  // Near misses in case or spacing, an unknown name and the empty name all have to yield no text.
  for (const char* name : {"DOCX", "docx ", " xlsx", "Xlsx-Live", "pptx", ""})
    EXPECT_FALSE(skill_text(name)) << name;
  // The same bytes every time.
  EXPECT_EQ(skill_text("xlsx")->data(), skill_text("xlsx")->data());
}

struct Expected {
  std::string name;
  // Kept without the leading "# " and the line end, which the test adds when it compares.
  std::string heading;
  std::vector<std::string> sections;  // the level-2 headings, in order
  std::vector<std::string> teaches;   // commands and constants the text must carry
};

TEST(SkillText, EachSkillCarriesItsHeadingsRulesAndCommands) {
  // Numbering is part of a heading's text, so "4b." has to stand in its place between 4 and 5.
  // Phrases are compared byte for byte, including case, quotes and dashes.
  const std::vector<Expected> skills = {
      {"docx",
       "Skill: Word documents (.docx / .doc)",
       {"1. File & document operations", "2. Inspect structure before editing", "3. Text content & editing",
        "4. Structure & headings", "5. Paragraph & page formatting", "6. Tables", "7. Media & objects",
        "8. Templates & automation (biggest time-saver)", "9. Review & advanced (honest limits)", "Rules"},
       {"pip install python-docx docx2txt", "libreoffice --headless --convert-to docx --outdir DIR FILE.doc",
        "libreoffice --headless --convert-to pdf --outdir DIR out.docx", "--convert-to txt",
        "pip install docxcompose", "pip install docxtpl", "List Bullet 2", "List Number", "level=0",
        "~/.kivo/scratchpad/", "~/.kivo/backups/<filename>/", "<filename>-<YYYYMMDD-HHMMSS>.docx", "copy2"}},
      {"docx-live",
       "Skill: Live Word — the document open right now (pywin32 / COM)",
       {"Default recipe — DO all of this, in order, every time (act, don't describe)",
        "Work in BULK — fewer COM calls = fewer tokens, faster",
        "1. Attach to the open document + read context",
        "2. Back up before you change anything (mandatory for edits)",
        "3. Refactor / format a table (the reported case)", "4. Text, paragraphs & headings (live)",
        "5. Find & replace (live, formatting-preserving)", "6. Finish", "Rules"},
       {"pip install pywin32", "GetActiveObject(\"Word.Application\")",
        "No Word instance is open. Open the document in Word first.", "Information(12)",
        "red + green * 256 + blue * 65536", "Grid Table 4 - Accent 1", "bgr(68, 114, 196)",
        "AutoFitBehavior(2)", "\"Heading 3\"", "Replace=2", "doc.Save()", "~/.kivo/scratchpad/",
        "~/.kivo/backups/"}},
      {"xlsx",
       "Skill: Excel spreadsheets (.xlsx / .xls / .csv / .xlsm)",
       {"1. Read / analyze", "2. File & sheet operations", "3. Data entry & editing",
        "4. Formatting (the big time-sink)", "5. Formulas & calculations", "6. Sort, filter, clean, validate",
        "7. Analysis & reporting", "8. Bulk / automation",
        "Recalculate (MANDATORY when the file contains formulas)", "Rules"},
       {"pip install openpyxl pandas", "libreoffice --headless --convert-to pdf --outdir DIR f.xlsx",
        "libreoffice --headless --convert-to xlsx --outdir DIR out.xlsx", "keep_vba=True", "xlrd",
        "data_only=True", "\"#REF!\", \"#DIV/0!\", \"#VALUE!\", \"#NAME?\", \"#N/A\", \"#NULL!\", \"#NUM!\"",
        "TableStyleMedium9", "$#,##0.00", "0.0%", "yyyy-mm-dd", "max(8, min(60, longest + 2))",
        "<filename>-<YYYYMMDD-HHMMSS>.xlsx", "~/.kivo/scratchpad/"}},
      {"xlsx-live",
       "Skill: Live Excel — the workbook open right now (xlwings / COM)",
       {"Default recipe — DO all of this, in order, every time (act, don't describe)",
        "Work in BULK — fewer COM calls = fewer tokens, faster, fewer mistakes",
        "1. Attach to the open workbook + read context",
        "2. Back up before you change anything (mandatory for edits)", "3. Read / write values",
        "4. Format live (the usual ask: \"make it appealing\")",
        "4b. Formulas & totals (bounded ranges — avoid circular refs)", "5. Charts (native, live)",
        "6. Post-step: auto-fix circular full-column sums (MANDATORY before save)", "7. Finish", "Rules"},
       {"pip install xlwings", "No Excel instance is open. Open the file in Excel first.", "(68, 114, 196)",
        "-4108", "LineStyle = 1", "Weight = 2", "Field=2", "Order1=2", "Header=1", "TableStyleMedium9",
        "\"column_clustered\"", "\"Calibri\"", "wb.save()", "~/.kivo/scratchpad/", "~/.kivo/backups/"}},
  };

  for (const Expected& skill : skills) {
    SCOPED_TRACE(skill.name);
    // Dereferenced without a check, so each name in the table must be one that skill_text knows.
    const std::string text(*skill_text(skill.name));
    // Including the line end makes the title match as a whole line; extra words after it would
    // fail.
    EXPECT_TRUE(text.starts_with("# " + skill.heading + "\r\n"));
    // Jumps from one line feed to the next and looks at the byte before it. Testing at > 0 first
    // keeps the index valid if the text starts with a line feed. The fatal assertion stops at the
    // first bad line, which avoids a message for each line but also leaves the remaining skills
    // unchecked.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "line feed without carriage return at byte " << at;

    // Each search starts after the previous hit, so a heading that exists but stands too early is
    // reported like a missing one. A miss leaves this position alone, and the later headings are
    // still looked for from the last good place.
    std::size_t from = 0;
    for (const std::string& section : skill.sections) {
      const std::size_t at = text.find("\r\n## " + section + "\r\n", from);
      EXPECT_NE(at, std::string::npos) << "section missing or out of order: " << section;
      // Moves on by one byte, not past the whole match, because neighbouring headings may share a
      // line end. In "\r\n## A\r\n## B\r\n" the break after A is also the start of the match for
      // B.
      if (at != std::string::npos) from = at + 1;
    }
    // Starts just after the beginning of the last heading found, so that heading can't match again
    // but any later level-2 one does. Deeper headings don't count, since "### " has no space after
    // its second hash.
    EXPECT_EQ(text.find("\r\n## ", from), std::string::npos) << "a section after Rules";
    // Unlike the sections, these phrases may occur anywhere and in any order.
    for (const std::string& item : skill.teaches)
      EXPECT_NE(text.find(item), std::string::npos) << item;
  }
}

}  // namespace
}  // namespace kivo
