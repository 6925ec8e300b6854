// Hostile and long answers in the main window, and a long answer streamed into the popover, in Chromium.
//
// Each answer of the table (hostile_answers.mjs) arrives as a run's "assistant_text", as the agent core
// sends it and as a stored conversation replays it: the page must stay mounted and show the text. The
// page measures itself meanwhile and the figures are printed as a table; the bounds the system is built
// to (no task over 200 ms, text within 2 s, frame gaps under 50 ms while streaming) are benchmarks, here
// and in bench/markdown.sh on the real kivo, not assertions.
import {
  CASES,
  EARLIER_ANSWERS,
  earlierAnswer,
  IN_TRANSCRIPT,
  PARAGRAPH,
  printTable,
  startMeasuring,
  stopMeasuring,
  STREAMED,
  untilQuiet,
} from "./hostile_answers.mjs";

const ACCOUNT = { email: "ada@example.org", name: "Ada Lovelace", plan: { id: "pro", name: "Pro" } };

export async function markdownScreens({ open, check, expectEqual, served }) {
  const rows = [];

  await check("hostile answers: the main window stays mounted and shows each one's text", async () => {
    const page = await open({ viewport: { width: 1000, height: 700 }, replies: { auth_status: ACCOUNT, list_conversations: [] } });
    await page.waitForSelector("[data-testid='agent-home']", { timeout: 20000 });
    let run = 0;
    for (const [name, expression] of Object.entries(CASES)) {
      const runId = `hostile-${++run}`;
      await page.evaluate(
        ([runId, expression, P]) => {
          window.__text = new Function("P", `return ${expression};`)(P);
          window.__KIVO_FAKE__.emit("agent:event", {
            run_id: runId,
            event: { type: "started", title: runId, prompt: `Show me ${runId}`, attachment: null },
          });
        },
        [runId, expression, PARAGRAPH],
      );
      await page.waitForFunction(
        (runId) => document.querySelector("[data-testid='run-transcript']")?.textContent.includes(`Show me ${runId}`),
        runId,
      );
      await page.waitForTimeout(300); // the run's view has settled
      await page.evaluate(startMeasuring);
      await page.evaluate((runId) => {
        window.__KIVO_FAKE__.emit("agent:event", { run_id: runId, event: { type: "assistant_text", text: window.__text, followups: [] } });
        window.__KIVO_FAKE__.emit("agent:event", { run_id: runId, event: { type: "done" } });
      }, runId);
      await page.waitForFunction(() => window.__md.endAt !== null, null, { timeout: 120000 }).catch(() => {
        throw new Error(`${name}: the answer's last words never showed`);
      });
      await page.evaluate(untilQuiet, 1000);
      const result = await page.evaluate(stopMeasuring);
      rows.push({ name, ...result });
      if (!result.mounted) throw new Error(`${name}: the page is no longer mounted`);
    }

    // The streamed answer's text, arriving in a run's transcript after as many earlier ones and questions.
    const answer = new Function("P", `return ${STREAMED};`)(PARAGRAPH);
    await page.evaluate(
      ([answer, before, earlier]) => {
        window.__text = answer;
        const emit = (event) => window.__KIVO_FAKE__.emit("agent:event", { run_id: "long-talk", event });
        emit({ type: "started", title: "long talk", prompt: "Write a long guide", attachment: null });
        for (let i = 0; i < earlier; i++) {
          emit({ type: "assistant_text", text: before, followups: [] });
          emit({ type: "user_message", text: `And part ${i + 2}?` });
        }
      },
      [answer, earlierAnswer(answer), EARLIER_ANSWERS],
    );
    await page.waitForFunction(
      (earlier) => document.querySelectorAll("[data-testid='run-transcript'] .md [data-md-section]").length > earlier,
      EARLIER_ANSWERS,
    );
    await page.evaluate(untilQuiet, 1000);
    await page.evaluate(startMeasuring);
    await page.evaluate(() => {
      const emit = (event) => window.__KIVO_FAKE__.emit("agent:event", { run_id: "long-talk", event });
      emit({ type: "assistant_text", text: window.__text, followups: [] });
      emit({ type: "done" });
    });
    await page.waitForFunction(() => window.__md.endAt !== null, null, { timeout: 60000 });
    await page.evaluate(untilQuiet, 500);
    const result = await page.evaluate(stopMeasuring);
    rows.push({ name: IN_TRANSCRIPT, ...result });
    if (!result.mounted) throw new Error(`${IN_TRANSCRIPT}: the page is no longer mounted`);

    const fetched = served().filter((path) => path.includes("markdown.worker"));
    expectEqual(fetched.length > 0, true, "the Markdown worker was fetched");
    await page.close();
  });

  await check("a 30 KB answer streamed into the popover shows whole", async () => {
    const page = await open({
      label: "popover",
      viewport: { width: 440, height: 500 },
      replies: {
        get_selection: { text: "", error: null, supports_replace: false, office_app: null },
        resize_popover: null,
        run_text_action: { __pending__: true },
      },
    });
    await page.getByRole("textbox", { name: "Instruction" }).fill("Write a long guide");
    await page.keyboard.press("Enter");
    await page.waitForSelector("text=Thinking…");
    const answer = await page.evaluate(([expression, P]) => new Function("P", `return ${expression};`)(P), [STREAMED, PARAGRAPH]);
    await page.evaluate(startMeasuring);
    // Pieces of 40 characters, one every 4 ms: faster than a model streams.
    await page.evaluate(
      (answer) =>
        new Promise((resolve) => {
          let at = 0;
          const next = () => {
            if (at >= answer.length) return resolve();
            window.__KIVO_FAKE__.send("run_text_action", { type: "delta", text: answer.slice(at, at + 40) });
            at += 40;
            setTimeout(next, 4);
          };
          next();
        }),
      answer,
    );
    await page.waitForFunction(() => window.__md.endAt !== null, null, { timeout: 60000 });
    const result = await page.evaluate(stopMeasuring);
    const shown = await page.evaluate(() => document.querySelector("[data-testid='output'] .md").textContent);
    expectEqual(shown.includes("Step 0") && shown.includes("THE END"), true, "the streamed answer is shown whole");
    rows.push({ name: `${Math.round(answer.length / 1024)} KB streamed into the popover`, ...result });
    await page.close();
  });

  if (rows.length > 0) printTable("Chromium:", rows);
}
