/*
 * Compares the system prompt with literal text, so a change of wording, order or line endings in
 * the builder shows up here. Several tests pass build_system_prompt() fixed inputs, platform
 * facts, a fixed clock and an optional locale, which keeps the result independent of the host. Two
 * tests set environment variables instead and let the code work out the local time or the locale
 * from them. The profile and memory sections come last in the prompt, and the checks on the
 * prompt's tail depend on that.
 */
#include "agent/system_prompt.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/skills.h"
#include "platform/platform.h"
#include "support/scoped_env.h"

namespace kivo {
namespace {

using testing::ScopedEnv;

// Friday, 7 March 2025, 09:05 in a zone 5:30 east of UTC.
const LocalDateTime kMorning{2025, 3, 7, 5, 9, 5, 5 * 3600 + 30 * 60};

// Leaves the profile and the memories at their defaults, so the prompt built from these inputs
// ends with the skills section unless a test fills them in.
SystemPromptInputs sample_inputs() {
  SystemPromptInputs inputs;
  inputs.allowed_roots = {"/srv/work", "/home/ana/kivo"};
  inputs.output_dir = "/home/ana/kivo";
  inputs.scratchpad_dir = "/home/ana/.kivo/scratchpad";
  inputs.backups_dir = "/home/ana/.kivo/backups";
  return inputs;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search restarts one character after each hit, so overlapping hits would be counted too;
  // the line-ending parts counted here cannot overlap.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The text between the last "\n\n## {heading}" and the next "\n\n## " (or the end).
std::string section(const std::string& prompt, const std::string& heading) {
  // The heading is matched as a prefix, so "Working files & backups" finds the heading that goes
  // on with a bracketed remark.
  const auto start = prompt.rfind("\n\n## " + heading);
  if (start == std::string::npos) return {};
  // Starting two characters on skips the line feeds of the section's own heading; from start
  // itself the search would find that heading again and return an empty string.
  const auto end = prompt.find("\n\n## ", start + 2);
  return prompt.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(SystemPrompt, SectionsInOrderWithFoldersDateAndLocale) {
  const std::string prompt =
      build_system_prompt(sample_inputs(), posix_prompt_facts(), kMorning, "timezone Asia/Kolkata");

  // rfind() with position 0 can match only at the very beginning, which makes this a starts-with
  // test.
  EXPECT_EQ(prompt.rfind("You are kivo, an assistant running locally on the user's linux machine.", 0), 0u);
  // The roots are joined with a comma and a space in the order given. The match runs into the
  // first heading to show where plain line feeds give way to CR LF.
  EXPECT_NE(prompt.find("inside the allowed roots: /srv/work, /home/ana/kivo.\n\n# File operations\r\n"),
            std::string::npos);

  // The fixed sections, in this order.
  const std::vector<std::string> order = {"# File operations",
                                          "## Core discipline",
                                          "## Approvals — destructive work pauses",
                                          "## Batch operations",
                                          "## Finishing",
                                          "## Controlling the screen (GUI tasks)",
                                          "# Linux paths & conventions",
                                          "## `run_shell` on Linux",
                                          "\n\n## Current context\n\n",
                                          "## Working with the user",
                                          "## Offering follow-ups",
                                          "## Where to save files",
                                          "## Working files & backups (keep them out of the user's folders)",
                                          "## Skills you can load on demand"};
  std::size_t at = 0;
  for (const auto& heading : order) {
    // Each search begins behind the previous heading, so a heading that exists but stands too
    // early is reported as missing.
    const auto found = prompt.find(heading, at);
    // Has to stop the test: adding the heading's length to npos would wrap round to a small
    // number, and the next search would start near the top again.
    ASSERT_NE(found, std::string::npos) << heading << " missing or out of order";
    at = found + heading.size();
  }

  // The three long sections carry CR LF; everything after them plain line feeds.
  const auto context = prompt.find("\n\n## Current context");
  EXPECT_EQ(prompt.find('\r', context), std::string::npos);
  // Every CR LF also counts as one line feed, so the difference between the two counts is the
  // number of bare ones, here 8. Adding or removing a section before the context changes that
  // number.
  EXPECT_EQ(count_of(prompt.substr(0, context), "\n"), count_of(prompt.substr(0, context), "\r\n") + 8)
      << "only the identity paragraph and the blank lines between the sections use bare line feeds";

  EXPECT_NE(
      prompt.find("\n\n## Current context\n\n"
                  "- Today is Friday, 7 March 2025 and the local time is 09:05 (UTC+05:30).\n"
                  "- User's locale: timezone Asia/Kolkata. Infer the user's country from the timezone; "
                  "use the local currency and prefer regional sources (e.g. the local Amazon) for prices "
                  "and shopping — do NOT default to USD or US sites unless that IS the user's region.\n"
                  "Use this for anything time- or place-sensitive — \"latest\", \"current\", recent "
                  "prices, news, currency, deadlines."),
      std::string::npos);

  EXPECT_NE(prompt.find("save it in their default folder: /home/ana/kivo (create subfolders"),
            std::string::npos);
  // Narrowed to one section because the paths must appear in the right sentences, not just
  // somewhere in the prompt.
  const std::string work = section(prompt, "Working files & backups");
  EXPECT_NE(work.find("(Python scripts, temp CSVs, format conversions) in /home/ana/.kivo/scratchpad. Never"),
            std::string::npos);
  // The backups folder is filled in twice, once as the target and once in the example path. The
  // parts in angle brackets are literal text for the model to read.
  EXPECT_NE(work.find("copy the original into /home/ana/.kivo/backups first, organised one subfolder per "
                      "file: /home/ana/.kivo/backups/<filename>/<filename>-<YYYYMMDD-HHMMSS>.<ext>."),
            std::string::npos);

  // Neither profile nor memories: the prompt ends with the skills section.
  EXPECT_EQ(prompt.find("## About this user"), std::string::npos);
  EXPECT_EQ(prompt.find("## Things you remember"), std::string::npos);
  const std::string ending = "load the matching skill first and follow it.";
  // Compares only the last characters, so even a trailing line feed after the skills section would
  // fail.
  EXPECT_EQ(prompt.compare(prompt.size() - ending.size(), ending.size(), ending), 0);
}

TEST(SystemPrompt, WithoutLocaleTheDateLineIsFollowedByTheTimeRule) {
  const std::string prompt =
      build_system_prompt(sample_inputs(), posix_prompt_facts(), kMorning, std::nullopt);
  // The match spans the line break, which proves that a missing locale leaves neither an empty
  // bullet nor a blank line behind.
  EXPECT_NE(prompt.find("(UTC+05:30).\nUse this for anything time- or place-sensitive"), std::string::npos);
  EXPECT_EQ(prompt.find("User's locale"), std::string::npos);
}

TEST(SystemPrompt, DateLineTable) {
  struct Case {
    LocalDateTime when;
    std::string line;
  };
  // The fourth value is the weekday, counted from Sunday as 0, and the last is the offset in
  // seconds. For the half-hour zone west of UTC it is -34200, which must give -09:30: the sign is
  // written once and the minutes stay positive. The day has no leading zero, while hours and
  // minutes always have two digits.
  const Case cases[] = {
      {kMorning, "- Today is Friday, 7 March 2025 and the local time is 09:05 (UTC+05:30).\n"},
      {{2024, 12, 31, 2, 23, 59, -5 * 3600},
       "- Today is Tuesday, 31 December 2024 and the local time is 23:59 (UTC-05:00).\n"},
      {{2026, 1, 1, 4, 0, 0, 0},
       "- Today is Thursday, 1 January 2026 and the local time is 00:00 (UTC+00:00).\n"},
      {{2025, 9, 14, 0, 12, 30, -(9 * 3600 + 30 * 60)},
       "- Today is Sunday, 14 September 2025 and the local time is 12:30 (UTC-09:30).\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(date_line(c.when), c.line);
}

// One fixed instant is converted under several zones, so the date and weekday have to be worked
// out from the zone and not only the hour.
TEST(SystemPrompt, LocalClockFollowsTheTimeZone) {
  ScopedEnv env;
  const auto noon_utc = SystemClock::from_time_t(1741348800);  // Friday, 7 March 2025, 12:00 UTC
  struct Case {
    const char* tz;
    const char* line;
  };
  // POSIX zone strings count hours west of UTC as positive, so "EST5" is UTC-05:00 and "IST-5:30"
  // is UTC+05:30. With "XYZ-13", 12:00 plus 13 hours is 01:00 on the next day, which moves both
  // the date and the weekday.
  const Case cases[] = {
      {"UTC0", "- Today is Friday, 7 March 2025 and the local time is 12:00 (UTC+00:00).\n"},
      {"EST5", "- Today is Friday, 7 March 2025 and the local time is 07:00 (UTC-05:00).\n"},
      {"IST-5:30", "- Today is Friday, 7 March 2025 and the local time is 17:30 (UTC+05:30).\n"},
      {"XYZ-13", "- Today is Saturday, 8 March 2025 and the local time is 01:00 (UTC+13:00).\n"},
  };
  for (const auto& c : cases) {
    // The zone changes between calls within one process, so the conversion must follow the current
    // TZ and not one remembered from the first case.
    env.set("TZ", c.tz);
    EXPECT_EQ(date_line(local_date_time(noon_utc)), c.line) << c.tz;
  }
}

// The locale line as the prompt of this machine carries it, read from the environment (the time zone is
// always known here, from TZ or the system's setting; the line without any part is covered above).
TEST(SystemPrompt, LocaleLineFromTheEnvironment) {
  ScopedEnv env;
  struct Case {
    const char* tz;
    const char* lc_all;  // nullptr: unset
    const char* lc_monetary;
    const char* lang;
    const char* language;
    const char* expected;
  };
  // The currency goes with the time zone, not the language: Asia/Calcutta gives INR even under
  // en_US. For the language, the C and POSIX locales and blank values are passed over and the next
  // variable is tried, LC_MONETARY before LANG and LANGUAGE last. The encoding suffix is cut off,
  // so "en_US.UTF-8" becomes en_US, while a LANGUAGE list is taken whole.
  const Case cases[] = {
      {"Asia/Calcutta", nullptr, nullptr, "en_US.UTF-8", nullptr,
       "timezone Asia/Calcutta, currency INR ₹, system language en_US"},
      {"Europe/Zurich", nullptr, nullptr, nullptr, nullptr, "timezone Europe/Zurich"},
      {"Asia/Dubai", "C", nullptr, "de_DE.UTF-8", nullptr,
       "timezone Asia/Dubai, currency AED د.إ, system language de_DE"},
      {"Europe/London", "POSIX", nullptr, nullptr, nullptr, "timezone Europe/London, currency GBP £"},
      {"Etc/UTC", nullptr, "fr_CA.UTF-8", "en_GB.UTF-8", nullptr, "timezone Etc/UTC, system language fr_CA"},
      {"Etc/UTC", "C.UTF-8", nullptr, " ", "pt_BR:pt", "timezone Etc/UTC, system language pt_BR:pt"},
  };
  for (const auto& c : cases) {
    const std::pair<const char*, const char*> vars[] = {{"TZ", c.tz},
                                                        {"LC_ALL", c.lc_all},
                                                        {"LC_MONETARY", c.lc_monetary},
                                                        {"LANG", c.lang},
                                                        {"LANGUAGE", c.language}};
    for (const auto& [name, value] : vars) {
      if (value) {
        env.set(name, value);
      } else {
        // Variables a case leaves out must be removed; otherwise the LC_ALL of an earlier case, or
        // one set on the machine, would decide the result.
        env.unset(name);
      }
    }
    // The overload with one argument finds the platform facts, the clock and the locale by itself,
    // so here the environment set above takes effect.
    const std::string prompt = build_system_prompt(sample_inputs());
    // The group cannot cross a line feed, so it captures just the locale text between the label
    // and the sentence that follows it.
    const std::regex locale_line("- User's locale: ([^\n]*)\\. Infer the user's country");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(prompt, match, locale_line)) << c.tz;
    EXPECT_EQ(match[1].str(), c.expected);
    // This machine's facts and the local clock.
    EXPECT_NE(prompt.find("on the user's linux machine"), std::string::npos);
    // Twelve characters reach from "- Today is " to the first letter of the weekday. The time is
    // left out of the comparison, so a minute that passes between the two clock readings does no
    // harm.
    EXPECT_NE(prompt.find(date_line(local_date_time()).substr(0, 12)), std::string::npos);
  }
}

TEST(SystemPrompt, ProfileLines) {
  struct Case {
    UserProfile profile;
    std::string section;  // "" when the section is left out
  };
  // Tone must match exactly, so "Concise" adds nothing, while the language is trimmed and compared
  // without regard to case, and English needs no line. Text fields are trimmed, and those with
  // only whitespace count as empty. Blank use cases are dropped before joining: " ", "writing" and
  // "  email " give "writing, email". When no line is left, the heading goes too.
  const Case cases[] = {
      {{}, ""},
      {{.tone = "concise"}, "\n\n## About this user\n\n- Prefers concise, to-the-point responses.\n"},
      {{.tone = "Concise"}, ""},
      {{.tone = "detailed"}, "\n\n## About this user\n\n- Prefers thorough, detailed explanations.\n"},
      {{.language = "  ENGLISH "}, ""},
      {{.language = "English"}, ""},
      {{.language = " German "},
       "\n\n## About this user\n\n- Write generated documents and content in German unless asked "
       "otherwise.\n"},
      {{.use_cases = {" ", "writing", "  email "}},
       "\n\n## About this user\n\n- Primarily uses kivo for: writing, email\n"},
      {{.name = " Ana ",
        .role = "Analyst",
        .field = "\tlogistics",
        .organization = "Acme",
        .expertise = "expert",
        .use_cases = {"reports"},
        .tone = "detailed",
        .language = "Deutsch"},
       "\n\n## About this user\n\n- Name / what to call them: Ana\n- Role: Analyst\n- What they do: "
       "logistics\n"
       "- Works at: Acme\n- Technical level: expert\n- Primarily uses kivo for: reports\n"
       "- Prefers thorough, detailed explanations.\n"
       "- Write generated documents and content in Deutsch unless asked otherwise.\n"},
      {{.name = "  ", .role = "\n", .organization = " "}, ""},
  };
  for (const auto& c : cases) {
    SystemPromptInputs inputs = sample_inputs();
    inputs.profile = c.profile;
    const std::string prompt = build_system_prompt(inputs, posix_prompt_facts(), kMorning, std::nullopt);
    const auto start = prompt.find("\n\n## About this user");
    if (c.section.empty()) {
      // Prints the end of the prompt on failure, because that is where an unwanted profile section
      // would stand.
      EXPECT_EQ(start, std::string::npos) << prompt.substr(prompt.size() - 200);
    } else {
      ASSERT_NE(start, std::string::npos) << c.section;
      EXPECT_EQ(prompt.substr(start), c.section);  // the last section when nothing is remembered
    }
  }
}

TEST(SystemPrompt, RememberedFactsExactlyAsStoredAfterTheProfile) {
  SystemPromptInputs inputs = sample_inputs();
  inputs.profile.name = "Ana";
  // Unlike profile fields, memories are neither trimmed nor filtered: two leading spaces after the
  // "- " marker make three, and an empty memory still gets its own bullet.
  inputs.memories = {"Prefers replies in German", "  keeps invoices in ~/Documents/invoices ", ""};
  const std::string prompt = build_system_prompt(inputs, posix_prompt_facts(), kMorning, std::nullopt);
  // The profile section ends with a line feed and the next one starts with two, so three in a row
  // are expected between them.
  const std::string expected =
      "\n\n## About this user\n\n- Name / what to call them: Ana\n"
      "\n\n## Things you remember about this user\n\n- Prefers replies in German\n"
      "-   keeps invoices in ~/Documents/invoices \n- \n";
  // Guards the subtraction below, which would wrap round if the prompt were shorter than the
  // expected text.
  ASSERT_GE(prompt.size(), expected.size());
  EXPECT_EQ(prompt.substr(prompt.size() - expected.size()), expected);
}

TEST(SystemPrompt, EveryListedSkillCanBeLoaded) {
  const std::string skills = section(build_system_prompt(sample_inputs(), posix_prompt_facts(), kMorning, {}),
                                     "Skills you can load on demand");
  std::vector<std::string> listed;
  const std::regex item("\n- `([a-z-]+)`: ");
  // The iterator refers to both the string and the pattern, so the two must be named variables
  // that outlive the loop.
  for (std::sregex_iterator it(skills.begin(), skills.end(), item), end; it != end; ++it)
    listed.push_back((*it)[1].str());
  // The order counts as well as the names. A new skill has to be added here and needs a text that
  // skill_text() can find.
  EXPECT_EQ(listed, (std::vector<std::string>{"docx", "docx-live", "xlsx", "xlsx-live"}));
  for (const auto& name : listed)
    EXPECT_TRUE(skill_text(name)) << name;
}

TEST(SystemPrompt, PlatformFacts) {
  // Windows: the documented conventions; this host: its own shell and paths, named as it runs them.
  const std::string windows = build_system_prompt(sample_inputs(), windows_prompt_facts(), kMorning, {});
  EXPECT_NE(windows.find("on the user's windows machine"), std::string::npos);
  // The Windows facts are plain data and can be built into a prompt on another system, so both
  // variants are covered by one run.
  for (const char* part : {"# Windows paths & conventions", "## `run_shell` on Windows", "-NoProfile",
                           "CON, PRN, AUX, NUL", "260 characters"})
    EXPECT_NE(windows.find(part), std::string::npos) << part;

  const PromptFacts& host = host_prompt_facts();
  EXPECT_EQ(host.os_name, "linux");
  // The first element of the argument list is the shell program itself. Taking it from
  // host_shell_argv() ties the prompt to the shell that is really started.
  const std::string shell = host_shell_argv("true").front();
  EXPECT_NE(host.conventions.find("`" + shell + " -c`"), std::string::npos)
      << "names the shell run_shell uses";
  for (const auto* facts : {&windows_prompt_facts(), &posix_prompt_facts()}) {
    const std::string text(facts->conventions);
    // If every line feed is preceded by a carriage return, both counts are equal; a single bare
    // line feed makes the first one larger.
    EXPECT_EQ(count_of(text, "\n"), count_of(text, "\r\n")) << "CR LF throughout";
  }
}

TEST(SystemPrompt, OfficeSectionsOnlyForExactNames) {
  // Both results are dereferenced below, so an absent section has to end the test here.
  ASSERT_TRUE(office_context_section("word"));
  ASSERT_TRUE(office_context_section("excel"));
  EXPECT_EQ(
      office_context_section("word")->rfind("\n\n## Active context: the user's OPEN Word document\n\n", 0),
      0u);
  EXPECT_EQ(
      office_context_section("excel")->rfind("\n\n## Active context: the user's OPEN Excel workbook\n\n", 0),
      0u);
  EXPECT_NE(office_context_section("word")->find("`load_skill` with \"docx-live\""), std::string::npos);
  EXPECT_NE(office_context_section("excel")->find("`load_skill` with \"xlsx-live\""), std::string::npos);
  // No trimming and no case folding: other spellings and the empty name give no section at all.
  for (const char* other : {"Word", " word", "word ", "EXCEL", "powerpoint", ""})
    EXPECT_FALSE(office_context_section(other)) << other;
}

}  // namespace
}  // namespace kivo
