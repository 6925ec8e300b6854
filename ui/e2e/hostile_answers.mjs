// The hostile and long answers that the page must show without blanking or freezing, and the measure the
// page takes of itself while it shows one. Used by the Chromium run (markdown_screens.mjs) and by
// bench/markdown.sh on the real kivo.

export const PARAGRAPH =
  "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et " +
  "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris.";

// Each text is built in the page by an expression over P (the paragraph above). Each begins with BEGIN and
// ends with THE END, words shown as text whatever becomes of the rest.
export const CASES = {
  "20 000 nested quotes": `"BEGIN\\n\\n" + ">".repeat(20000) + " hi\\n\\nTHE END"`,
  "2 000 nested list markers": `"BEGIN\\n\\n" + "- ".repeat(2000) + "hi\\n\\nTHE END"`,
  "a list nested 1 000 deep": `"BEGIN\\n\\n" + Array.from({ length: 1000 }, (_, i) => "  ".repeat(i) + "- item " + i).join("\\n") + "\\n\\nTHE END"`,
  "360 KB list nested 600 deep": `"BEGIN\\n\\n" + Array.from({ length: 600 }, (_, i) => "  ".repeat(i) + "- " + "x".repeat(i % 1000)).join("\\n") + "\\n\\nTHE END"`,
  "1 MB of paragraphs": `"BEGIN\\n\\n" + (P + "\\n\\n").repeat(Math.ceil(1e6 / (P.length + 2))) + "THE END"`,
  "1 MB in one code block": `"BEGIN\\n\\n\`\`\`\\n" + (P + "\\n").repeat(Math.ceil(1e6 / (P.length + 1))) + "\`\`\`\\n\\nTHE END"`,
  "1 MB in one paragraph": `"BEGIN\\n\\n" + (P + "\\n").repeat(Math.ceil(1e6 / (P.length + 1))) + "\\nTHE END"`,
  "a 5 MB answer": `"BEGIN\\n\\n" + Array.from({ length: 2600 }, (_, i) => "## Part " + i + "\\n\\n" + P + " **bold** and \`code\`\\n\\n- one\\n- two\\n  - three\\n\\n| a | b |\\n|---|---|\\n| " + i + " | x |\\n\\n\`\`\`js\\nlet x = " + i + ";\\n" + "// filler\\n".repeat(100) + "\`\`\`\\n\\n" + "> quoted " + P + "\\n").join("\\n") + "\\nTHE END"`,
  "100 000 emphasis marks": `"BEGIN\\n\\n" + "*a _b ".repeat(50000) + "\\n\\nTHE END"`,
  "100 000 open brackets": `"BEGIN\\n\\n" + "[".repeat(100000) + "\\n\\nTHE END"`,
  "20 000 nested HTML elements": `"BEGIN\\n\\n" + "<div>".repeat(20000) + "hi" + "</div>".repeat(20000) + "\\n\\nTHE END"`,
  "an unclosed 1 MB code fence": `"BEGIN\\n\\n\`\`\`\\n" + (P + "\\n").repeat(Math.ceil(1e6 / (P.length + 1))) + "THE END"`,
};

// A streamed answer of about 30 KB: headings, paragraphs, lists and code.
export const STREAMED = `(() => { const parts = []; for (let i = 0; parts.join("").length < 30000; i++) parts.push("## Step " + i + "\\n\\n" + P + " **Note " + i + ".**\\n\\n- first\\n- second with \`code\`\\n\\n\`\`\`sh\\necho " + i + "\\n\`\`\`\\n\\n"); return "BEGIN\\n\\n" + parts.join("") + "THE END"; })()`;

// The same answer arriving in the main window's transcript after EARLIER_ANSWERS as long (with a
// follow-up question between each): what the page lays out and paints while it fills in must not grow
// with the conversation above it. The earlier ones hold neither BEGIN nor THE END.
export const EARLIER_ANSWERS = 3;
export const IN_TRANSCRIPT = `about 30 KB into a transcript of ${EARLIER_ANSWERS * 30} KB`;
export const earlierAnswer = (answer) => answer.replace("BEGIN", "Earlier").replace("THE END", "That was all.");

// Installed in the page before the answer arrives, as window.__md. It notes when the answer's first and
// last words show (read from the Markdown view's first and last sections alone: reading a whole long
// answer every frame would be the longest task of all), the longest task where the engine reports long
// tasks (50 ms and more), the longest time a 10 ms timer was held up, and the longest gap between
// animation frames: overall, and while the answer fills in (from its first words showing to its last).
export function startMeasuring() {
  const m = { longestTask: 0, longestBlock: 0, longestGap: 0, fillGap: 0, firstAt: null, endAt: null, start: performance.now() };
  window.__md = m;
  // The Markdown view of the answer: the transcript's last one, or the popover's.
  m.markdown = () => [...document.querySelectorAll("[data-testid='run-transcript'] .md, [data-testid='output'] .md")].at(-1);
  m.observer = null;
  if (PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
    m.observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) m.longestTask = Math.max(m.longestTask, entry.duration);
    });
    m.observer.observe({ type: "longtask" });
  }
  let lastBeat = performance.now();
  m.beat = setInterval(() => {
    const now = performance.now();
    m.longestBlock = Math.max(m.longestBlock, now - lastBeat - 10);
    lastBeat = now;
  }, 10);
  let lastFrame = performance.now();
  const frame = (now) => {
    m.longestGap = Math.max(m.longestGap, now - lastFrame);
    if (m.firstAt !== null && m.endAt === null) m.fillGap = Math.max(m.fillGap, now - lastFrame);
    lastFrame = now;
    const md = m.markdown();
    const first = md?.querySelector(":scope > [data-md-page] > [data-md-section]");
    const final = md?.lastElementChild?.lastElementChild;
    if (m.firstAt === null && first?.textContent.includes("BEGIN")) m.firstAt = now - m.start;
    if (m.endAt === null && final?.hasAttribute("data-md-section") && final.textContent.includes("THE END")) {
      m.endAt = now - m.start;
    }
    if (!m.stopped) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Ends the measure; the figures, with whether the page is still mounted and shows the plain-text note.
export function stopMeasuring() {
  const m = window.__md;
  m.stopped = true;
  clearInterval(m.beat);
  m.observer?.disconnect();
  const root = document.getElementById("root");
  const md = m.markdown();
  return {
    mounted: !!root && root.childElementCount > 0 && !!md,
    first: m.firstAt,
    end: m.endAt,
    task: m.observer ? m.longestTask : null,
    block: m.longestBlock,
    gap: m.longestGap,
    fillGap: m.fillGap,
    note: !!md?.querySelector("[data-md-note]"),
  };
}

// Resolves once the Markdown views have put nothing new in place for `quietMs`.
export function untilQuiet(quietMs) {
  return new Promise((resolve) => {
    let timer = setTimeout(resolve, quietMs);
    document.addEventListener("md-rendered", () => {
      clearTimeout(timer);
      timer = setTimeout(resolve, quietMs);
    });
  });
}

export function printTable(title, rows) {
  const fmt = (ms) => (ms === null || ms === undefined ? "-" : `${Math.round(ms)} ms`);
  // Long tasks are those of 50 ms and more.
  const fmtTask = (ms) => (ms === 0 ? "< 50 ms" : fmt(ms));
  console.log(`        ${title}`);
  console.log(
    "        answer                                 first words  last words   longest task  timer held up  longest frame gap  filling in  note",
  );
  for (const r of rows) {
    console.log(
      `        ${r.name.padEnd(38)} ${fmt(r.first).padStart(11)}  ${fmt(r.end).padStart(10)}  ${fmtTask(r.task).padStart(12)}  ${fmt(r.block).padStart(13)}  ${fmt(r.gap).padStart(17)}  ${fmt(r.fillGap).padStart(10)}  ${r.note ? "plain text" : ""}`,
    );
  }
}
