/*
 * Describes the agent's tools to the model as a JSON array. The constants hold the prose that
 * steers the choice between tools, and agent_tool_schemas joins each with a name and a parameter
 * list and appends it to the file tools. These texts work together with the system prompt: both
 * name the same tools and skills and state the same preferences, so a change on one side usually
 * needs the same change on the other.
 */
#include "agent/tool_schemas.h"

#include "agent/tools/schemas.h"

namespace kivo {

namespace {

// Adjacent literals are joined without a separator, so each piece needs its own trailing space.
// The text limits the tool to program names and sends files and folders to open_path, so the two
// descriptions must keep dividing the work the same way.
constexpr std::string_view kOpenAppDescription =
    "Launch a desktop application BY NAME (e.g. \"firefox\", \"chrome\", \"code\"). Pass only the bare "
    "program "
    "name — never a path, arguments, or a shell command. To open a file or folder (e.g. a document you just "
    "created), use `open_path` instead, not this.";

// Unlike open_app, this tool takes a path, and the text puts it under the same allowed roots that
// the system prompt lists.
constexpr std::string_view kOpenPathDescription =
    "Open a file or folder in its default application (or the file manager, for a folder). Use this to show "
    "the user a document you created or the folder containing it — e.g. open a generated .xlsx in the "
    "spreadsheet app. The path must be absolute and inside the allowed roots.";

// The promise that memories are shown in every conversation is kept by memories_section, which
// lists them in the system prompt. Each saved fact therefore lengthens later prompts, which fits
// the request for one short sentence.
constexpr std::string_view kSaveMemoryDescription =
    "Store one durable fact or preference about the user that will be useful in FUTURE conversations (e.g. "
    "\"prefers replies in German\", \"keeps invoices in ~/Documents/invoices\"). Saved memories are shown to "
    "you at the start of every conversation. Use it sparingly, only for stable long-lived facts the user has "
    "stated or clearly implied — never for transient task state. Keep it to one short sentence.";

// The skill names appear here, in the name parameter below and in kSkills; all three lists must
// agree.
constexpr std::string_view kLoadSkillDescription =
    "Load concise, authoritative instructions for a specialized capability, and follow them, BEFORE doing "
    "that kind of work. Available skills: \"docx\" (creating/editing Word documents on disk), \"docx-live\" "
    "(editing/formatting the Word document the user currently has OPEN, via the running Word instance), "
    "\"xlsx\" (creating/editing Excel spreadsheets on disk), and \"xlsx-live\" (editing/formatting the Excel "
    "workbook the user currently has OPEN, via the running Excel instance). Call this first whenever a task "
    "involves producing or editing those file types.";

// Ranks this tool above control_desktop for web tasks, as kIdentityTemplate does. It asks for
// questions and data to go into the instruction because what comes back is a summary.
constexpr std::string_view kControlBrowserDescription =
    "Drive the user's real web browser to accomplish a task on the web: searching the web, navigating and "
    "reading websites, filling in and submitting forms, clicking through a web app, extracting information, "
    "image or reverse-image search, buying or booking things, and downloading files. A separate loop reads "
    "the structure of each page and acts on it element by element in the user's own logged-in browser, then "
    "returns a summary that includes any data or answer you asked it to gather. This is the PREFERRED way to "
    "do anything on the web and far more reliable than `control_desktop` for browser tasks. If no browser is "
    "open, it opens Chrome first by itself. Give ONE clear, self-contained instruction that states the "
    "desired end state, and put any question to answer or data to collect into that instruction. The user "
    "must grant browser control before it starts, and the `kivo` browser extension must be installed and "
    "paired.";

// Points back to run_shell and open_app for work that does not need the screen, the same order of
// preference as in kScreenControl.
constexpr std::string_view kControlDesktopDescription =
    "Drive the mouse and keyboard by looking at the screen, for a GUI subtask that cannot be done through "
    "the "
    "shell or file tools — e.g. clicking through an application's interface, filling in a web form, "
    "navigating a site, or playing media. A separate vision model carries it out click by click and returns "
    "a summary. Give ONE clear, self-contained instruction describing the subtask and its desired end state, "
    "e.g. \"In the open Chrome window, click the address bar, type youtube.com, press Enter, search for lofi "
    "music and click the first video to play it.\" The user must grant screen control before it starts. For "
    "anything that does not require seeing the screen, prefer `run_shell` or `open_app`.";

}  // namespace

// Starts from the array that fs_tool_schemas returns and appends to it, so the file tools come
// first.
Json agent_tool_schemas() {
  Json tools = fs_tool_schemas();
  // Each inner row describes one parameter: its name, its JSON type, whether it is required, and
  // the text the model reads.
  tools.push_back(function_tool_schema(
      "open_app", kOpenAppDescription,
      {{"app", "string", true, "Application name only, e.g. \"libreoffice\" — no arguments, no path"}}));
  tools.push_back(
      function_tool_schema("open_path", kOpenPathDescription,
                           {{"path", "string", true, "Absolute path to an existing file or folder"}}));
  tools.push_back(function_tool_schema(
      "save_memory", kSaveMemoryDescription,
      {{"content", "string", true, "The fact to remember — one short sentence, max 1000 characters"}}));
  tools.push_back(function_tool_schema(
      "load_skill", kLoadSkillDescription,
      {{"name", "string", true, "Skill name: \"docx\", \"docx-live\", \"xlsx\", or \"xlsx-live\""}}));
  // start_url is the one optional parameter among the tools added here; the text tells the model
  // it may leave it out.
  tools.push_back(function_tool_schema(
      "control_browser", kControlBrowserDescription,
      {{"subtask", "string", true,
        "Self-contained natural-language description of the web task and its end state (e.g. \"Search Google "
        "for the current USD to INR rate and report the number\")"},
       {"start_url", "string", false, "Optional URL to open first before starting the task"}}));
  tools.push_back(function_tool_schema(
      "control_desktop", kControlDesktopDescription,
      {{"subtask", "string", true,
        "Self-contained natural-language description of the GUI subtask and its end state"}}));
  return tools;
}

}  // namespace kivo
