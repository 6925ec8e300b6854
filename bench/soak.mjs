// The driver of bench/soak.sh: drives a running kivo through its windows (xdotool, the tray's menu on the
// session bus) and reads its pages through WebKitGTK's remote inspector, and measures it after every tenth
// step of each phase. bench/soak.sh sets up the desktop, the backend and kivo, then runs
//
//   node soak.mjs <settings JSON file>
//
// with the settings {inspectorPort, kivoPid, trayFile, textWindow, work, runs, popovers, tray, every, idle,
// request, marker, popoverText, probe}; the table and the progress go to standard output.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import net from "node:net";
import { randomBytes } from "node:crypto";

const settings = JSON.parse(readFileSync(process.argv[2], "utf8"));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Progress goes to standard output with the table: the standard error of the script is filtered through a
// pipe, which holds lines back.
const note = (text) => process.stdout.write(`[soak] ${text}\n`);

async function eventually(what, condition, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    try {
      last = await condition();
      if (last) return last;
    } catch (error) {
      last = error.message;
    }
    if (Date.now() > deadline) throw new Error(`${what} (last: ${JSON.stringify(last)?.slice(0, 300)})`);
    await sleep(100);
  }
}

function run(program, args, options = {}) {
  return execFileSync(program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], ...options });
}

// --- the pages, through the remote inspector ---------------------------------------------------------------------

// A WebSocket client of its own: Node's drops a connection whose message is over 4 MiB, and a heap
// snapshot is larger. Text frames only, as the inspector speaks; `onmessage(text)`, `onclose()`.
class Socket {
  constructor(path) {
    this.onmessage = null;
    this.onclose = null;
    this.onopen = null;
    this.buffer = Buffer.alloc(0);
    this.fragments = [];
    this.open = false;
    this.tcp = net.connect(settings.inspectorPort, "127.0.0.1");
    this.tcp.on("connect", () =>
      this.tcp.write(
        `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${settings.inspectorPort}\r\nUpgrade: websocket\r\n` +
          `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\n` +
          "Sec-WebSocket-Version: 13\r\n\r\n",
      ),
    );
    this.tcp.on("data", (data) => this.receive(data));
    this.tcp.on("error", () => {});
    this.tcp.on("close", () => {
      this.open = false;
      this.onclose?.();
    });
  }

  receive(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    if (!this.open) {
      const end = this.buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const status = this.buffer.subarray(0, end).toString().split("\r\n")[0];
      this.buffer = this.buffer.subarray(end + 4);
      if (!/^HTTP\/1\.1 101/.test(status)) return this.close();
      this.open = true;
      this.onopen?.();
    }
    for (;;) {
      if (this.buffer.length < 2) return;
      const fin = this.buffer[0] >> 7;
      const op = this.buffer[0] & 15;
      let length = this.buffer[1] & 127;
      let at = 2;
      if (length === 126) {
        if (this.buffer.length < 4) return;
        length = this.buffer.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (this.buffer.length < 10) return;
        length = Number(this.buffer.readBigUInt64BE(2));
        at = 10;
      }
      if (this.buffer.length < at + length) return;
      const payload = this.buffer.subarray(at, at + length);
      this.buffer = this.buffer.subarray(at + length);
      if (op === 8) return this.close();
      if (op === 9) this.frame(10, payload);
      if (op !== 0 && op !== 1) continue;
      this.fragments.push(payload);
      if (!fin) continue;
      const text = Buffer.concat(this.fragments).toString("utf8");
      this.fragments = [];
      this.onmessage?.(text);
    }
  }

  frame(op, payload) {
    const mask = randomBytes(4);
    const length = payload.length;
    const head =
      length < 126
        ? Buffer.from([0x80 | op, 0x80 | length])
        : length < 65536
          ? Buffer.from([0x80 | op, 0x80 | 126, length >> 8, length & 255])
          : Buffer.concat([Buffer.from([0x80 | op, 0x80 | 127]), Buffer.alloc(8)]);
    if (length >= 65536) head.writeBigUInt64BE(BigInt(length), 2);
    const masked = Buffer.from(payload);
    for (let i = 0; i < masked.length; i++) masked[i] ^= mask[i & 3];
    this.tcp.write(Buffer.concat([head, mask, masked]));
  }

  send(text) {
    this.frame(1, Buffer.from(text, "utf8"));
  }

  close() {
    this.tcp.destroy();
  }
}

// One inspector connection to a page, kept for the whole soak. Every question to the page is a call of a
// function whose text never changes, without arguments (the inspector runs the arguments of a call as a
// script of their own), and the answer is compared here: the engine keeps every distinct script text it ran
// for a while (a few KB each), so questions with their values written into them would grow the page's
// process by themselves.
class PageSession {
  static open(socketPath) {
    return new Promise((resolve, reject) => {
      const ws = new Socket(socketPath);
      const session = new PageSession(ws, socketPath);
      const timer = setTimeout(() => {
        ws.close();
        reject(new Error(`no page target on ${socketPath}`));
      }, 10000);
      ws.onmessage = (text) => {
        const message = JSON.parse(text);
        if (message.method === "Target.targetCreated" && session.target === null) {
          session.target = message.params.targetInfo.targetId;
          clearTimeout(timer);
          resolve(session);
        } else if (message.method === "Target.dispatchMessageFromTarget") {
          const inner = JSON.parse(message.params.message);
          if (inner.method) session.onevent?.(inner);
          const pending = session.pending.get(inner.id);
          if (pending) {
            session.pending.delete(inner.id);
            if (inner.error) pending.reject(new Error(inner.error.message));
            else pending.resolve(inner.result);
          }
        }
      };
      ws.onclose = () => {
        clearTimeout(timer);
        reject(new Error(`cannot connect to ${socketPath}`));
        session.closed = true;
        for (const pending of session.pending.values()) pending.reject(new Error("the inspector closed"));
        session.pending.clear();
      };
    });
  }

  constructor(ws, socketPath) {
    this.ws = ws;
    this.socketPath = socketPath;
    this.target = null;
    this.nextId = 1;
    this.pending = new Map();
    this.closed = false;
  }

  call(method, params = {}, seconds = 60) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method} got no answer within ${seconds} s`));
      }, seconds * 1000);
      this.pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.ws.send(
        JSON.stringify({
          id,
          method: "Target.sendMessageToTarget",
          params: { targetId: this.target, message: JSON.stringify({ id, method, params }) },
        }),
      );
    });
  }

  // Runs `body` as the body of a function in the page and returns its value (through JSON). A page that
  // loaded again (the popover's does now and then) has its window looked up again.
  async run(body) {
    let answer;
    for (let attempt = 1; ; attempt++) {
      if (this.window === undefined) {
        const found = await this.call("Runtime.evaluate", { expression: "window", objectGroup: "soak" });
        this.window = found.result.objectId;
      }
      try {
        answer = await this.call("Runtime.callFunctionOn", {
          objectId: this.window,
          functionDeclaration: `function () { return JSON.stringify((() => { ${body}\n})() ?? null); }`,
          returnByValue: true,
        });
        break;
      } catch (error) {
        if (attempt > 1 || !/injected script|could not find/i.test(error.message)) throw error;
        this.window = undefined;
      }
    }
    if (answer.wasThrown) throw new Error(answer.result.description ?? "the script failed");
    return JSON.parse(answer.result.value);
  }
}

const sessions = new Map(); // label -> PageSession

async function page(label) {
  const known = sessions.get(label);
  if (known && !known.closed) return known;
  const listing = await (await fetch(`http://127.0.0.1:${settings.inspectorPort}/`)).text();
  const taken = new Set([...sessions.values()].filter((s) => !s.closed).map((s) => s.socketPath));
  for (const socketPath of new Set([...listing.matchAll(/\/socket\/\d+\/\d+\/WebPage/g)].map((m) => m[0]))) {
    if (taken.has(socketPath)) continue;
    const session = await PageSession.open(socketPath);
    const found = await session.run("return window.__KIVO__ ? window.__KIVO__.label : null;").catch(() => null);
    if (found) sessions.set(found, session);
    else session.ws.close();
    if (found === label) return session;
  }
  throw new Error(`no page of window "${label}"`);
}

const inPage = async (label, body) => (await page(label)).run(body);
// Waits for `body`'s value to pass `test` (by default: to be truthy); returns the value.
const until = (what, label, body, test = (value) => value) =>
  eventually(what, async () => {
    const value = await inPage(label, body);
    return test(value) ? value || true : false;
  });
const js = (value) => JSON.stringify(value);

// --- processes ---------------------------------------------------------------------------------------------------

function children(pid) {
  const found = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return found;
  }
  for (const task of tasks) {
    try {
      for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(/\s+/).filter(Boolean)) {
        found.push(Number(child), ...children(child));
      }
    } catch {
      // the task ended
    }
  }
  return found;
}

const comm = (pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim();

// kivo and its WebKit processes, by name: "kivo", "network", "web" (or "web 1", "web 2", ... when the pages
// live in several web processes, in the order they started).
function processes() {
  const named = [["kivo", settings.kivoPid]];
  const web = [];
  for (const pid of children(settings.kivoPid)) {
    const name = comm(pid);
    if (name.startsWith("WebKitWebProces")) web.push(pid);
    else if (name.startsWith("WebKitNetwork")) named.push(["network", pid]);
  }
  web.sort((a, b) => a - b);
  web.forEach((pid, i) => named.splice(1 + i, 0, [web.length === 1 ? "web" : `web ${i + 1}`, pid]));
  return named;
}

// The USS, its private dirty part, the PSS and the USS "alone" (MB) and the open file descriptors of each
// process, from process_memory.py: the kernel's USS leaves out the pages of WebKit's libraries that another
// WebKit program on the machine maps too (about 40 MB of the web process), so it jumps whenever one starts
// or ends; the USS "alone" counts them, as on a desktop where kivo is the only WebKit program.
function memory(pids) {
  const script = new URL("./process_memory.py", import.meta.url).pathname;
  const lines = run("/usr/bin/python3", [script, ...pids.map(String)]).trim().split("\n");
  return lines.map((line) => JSON.parse(line));
}

function cpuTicks() {
  let total = 0;
  for (const pid of [settings.kivoPid, ...children(settings.kivoPid)]) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      total += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended
    }
  }
  return total;
}

// Waits until kivo and its processes have used no CPU for a second (30 s at most), then `idle` seconds more.
async function settle() {
  let before = cpuTicks();
  for (let i = 0; i < 30; i++) {
    await sleep(1000);
    const now = cpuTicks();
    if (now === before) break;
    before = now;
  }
  await sleep(settings.idle * 1000);
}

// --- the JavaScript heap -----------------------------------------------------------------------------------------
// A web process runs its pages' scripts in one JavaScript heap. A heap snapshot (taken after a full
// collection) lists every cell with its size and its references; each page's part is what is reachable
// from its own global object and from no other page's. Each page holds a marker object whose class is named
// after the page, so its global object can be told apart.

const LABELS = ["main", "popover", "orb"];

async function heapFigures() {
  const result = { pages: {}, totals: [] };
  for (const label of LABELS) {
    await inPage(label, `const marker = { main: class SoakMarker_main {}, popover: class SoakMarker_popover {},
      orb: class SoakMarker_orb {} }[window.__KIVO__.label]; window.__soak_marker ??= new marker(); return true;`);
  }
  const pending = new Set(LABELS);
  for (const label of LABELS) {
    if (!pending.has(label)) continue;
    const snapshot = await heapSnapshot(label);
    const parts = splitHeap(snapshot);
    result.totals.push(parts.total);
    if (settings.probe) note(`heap of the ${label} page's process: ${parts.largest}`);
    for (const [found, bytes] of Object.entries(parts.pages)) {
      if (pending.delete(found)) result.pages[found] = bytes;
    }
    pending.delete(label);
  }
  return result;
}

// The inspector's connection sometimes breaks off while the snapshot (several MB) is on its way: it is
// taken again on a new connection.
async function heapSnapshot(label) {
  for (let attempt = 1; ; attempt++) {
    try {
      const session = await page(label);
      await session.call("Heap.gc");
      return JSON.parse((await session.call("Heap.snapshot", {}, 120)).snapshotData);
    } catch (error) {
      if (attempt === 5) throw new Error(`no heap snapshot of the ${label} page: ${error.message}`);
      note(`the heap snapshot of the ${label} page failed (${error.message}); again`);
      sessions.get(label)?.ws.close();
      sessions.delete(label);
      await sleep(500);
    }
  }
}

function splitHeap(snapshot) {
  const { nodes, edges, nodeClassNames } = snapshot;
  const index = new Map(); // id -> node number
  const count = nodes.length / 4;
  const className = (n) => nodeClassNames[nodes[n * 4 + 2]];
  // Compiled code (code blocks, executables) comes and goes with the engine's tiers and ageing, whatever
  // the pages keep: it is left out of the figures.
  const code = nodeClassNames.map((name) => /CodeBlock$|Executable$|^Unlinked/.test(name));
  const size = (n) => (code[nodes[n * 4 + 2]] ? 0 : nodes[n * 4 + 1]);
  let total = 0;
  for (let n = 0; n < count; n++) {
    index.set(nodes[n * 4], n);
    total += size(n);
  }
  const out = Array.from({ length: count }, () => []);
  for (let i = 0; i < edges.length; i += 4) {
    const from = index.get(edges[i]);
    const to = index.get(edges[i + 1]);
    if (from !== undefined && to !== undefined) out[from].push(to);
  }
  const globals = [];
  for (let n = 0; n < count; n++) if (className(n) === "JSWindowProxy") globals.push(n);
  // reached[n]: the global that reached node n first, or -1 when several did.
  const reached = new Int32Array(count).fill(-2);
  for (const [g, start] of globals.entries()) {
    const stack = [start];
    const seen = new Uint8Array(count);
    seen[start] = 1;
    while (stack.length) {
      const n = stack.pop();
      reached[n] = reached[n] === -2 ? g : reached[n] === g ? g : -1;
      for (const next of out[n]) {
        if (seen[next] || globals.includes(next)) continue;
        seen[next] = 1;
        stack.push(next);
      }
    }
  }
  const bytes = new Array(globals.length).fill(0);
  const labelOf = new Array(globals.length).fill(null);
  for (let n = 0; n < count; n++) {
    const g = reached[n];
    if (g < 0) continue;
    bytes[g] += size(n);
    const name = className(n);
    if (name.startsWith("SoakMarker_")) labelOf[g] = name.slice("SoakMarker_".length);
  }
  const pages = {};
  globals.forEach((_, g) => {
    if (labelOf[g]) pages[labelOf[g]] = bytes[g];
  });
  // The largest kinds of cells, for --probe.
  const kinds = new Map();
  for (let n = 0; n < count; n++) {
    const kind = kinds.get(className(n)) ?? [0, 0];
    kind[0] += 1;
    kind[1] += nodes[n * 4 + 1];
    kinds.set(className(n), kind);
  }
  const largest = [...kinds].sort((a, b) => b[1][1] - a[1][1]).slice(0, 14);
  let wrappers = 0;
  for (const [name, [n]] of kinds) if (/^(HTML|SVG)\w*Element$|^Text$|^Comment$|^HTMLDocument$|^Document$/.test(name)) wrappers += n;
  const documents = kinds.get("HTMLDocument")?.[0] ?? 0;
  return {
    total,
    pages,
    largest: `DOM wrappers ${wrappers}, documents ${documents}; ` + largest.map(([name, [n, b]]) => `${name} ${n}/${(b / 1024).toFixed(0)}K`).join(", "),
  };
}

// The nodes of each page's document (elements, text, comments) but the main window's list of chats, which
// has a row for each chat (one more each run, as each run is a new chat): its rows are counted apart.
async function domNodes(label) {
  return inPage(label, `const list = document.querySelector("ul[aria-label=Chats]");
    const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
    let n = 1; while (walker.nextNode()) if (!list || !list.contains(walker.currentNode)) n++;
    return { nodes: n, chats: list ? list.children.length : 0 };`);
}

// --- one measurement ---------------------------------------------------------------------------------------------

const rows = [];

// The web process's own account of its memory by kind (MB): javascript, jit, images, layers, page, other.
async function engineCategories(label) {
  const session = await page(label);
  let last = null;
  session.onevent = (event) => {
    if (event.method === "Memory.trackingUpdate") last = event.params.event.categories;
  };
  await session.call("Memory.startTracking");
  await sleep(1500);
  await session.call("Memory.stopTracking");
  session.onevent = null;
  return Object.fromEntries((last ?? []).map((c) => [c.type, +(c.size / 1048576).toFixed(1)]));
}

async function measure(phase, count) {
  const heap = await heapFigures();
  const nodes = {};
  let chats = 0;
  for (const label of LABELS) {
    const found = await domNodes(label);
    nodes[label] = found.nodes;
    chats += found.chats;
  }
  if (settings.probe) {
    for (const label of LABELS) note(`probe ${label}: ${js(await inPage(label, settings.probe).catch((e) => e.message))}`);
    note(`engine: ${js(await engineCategories("main"))}`);
  }
  await settle();
  const named = processes();
  const figures = memory(named.map(([, pid]) => pid));
  const procs = Object.fromEntries(named.map(([name], i) => [name, figures[i]]));
  const row = { phase, count, procs, heap, nodes, chats, at: Date.now() };
  rows.push(row);
  writeFileSync(`${settings.work}/soak-rows.json`, JSON.stringify(rows));
  const mb = (value) => value.toFixed(1);
  note(
    `${phase} ${count}: ` +
      Object.entries(procs)
        .map(([n, p]) => `${n} USS ${mb(p.alone)} (kernel ${mb(p.uss)}, dirty ${mb(p.dirty)}) PSS ${mb(p.pss)} fds ${p.fds}`)
        .join(", ") +
      `; heap ${LABELS.map((l) => `${l} ${((heap.pages[l] ?? 0) / 1048576).toFixed(2)}`).join(" ")}` +
      ` of ${heap.totals.map((t) => (t / 1048576).toFixed(1)).join("+")} MB; nodes ${LABELS.map((l) => nodes[l]).join("/")}, chats ${chats}`,
  );
}

// --- windows -----------------------------------------------------------------------------------------------------

const xdotool = (...args) => run("xdotool", args);

function visibleWindow(name) {
  try {
    return xdotool("search", "--onlyvisible", "--pid", String(settings.kivoPid), "--name", name).split("\n")[0].trim() || null;
  } catch {
    return null; // xdotool exits with 1 when nothing matches
  }
}

const MAIN_TITLE = "^kivo: Your AI Desktop Assistant$";
const mainWindow = () => visibleWindow(MAIN_TITLE);

// The popover: a shown window of kivo named "kivo" (not the main window) that is not the orb (the narrow one).
function popoverWindow() {
  let found = [];
  try {
    found = xdotool("search", "--onlyvisible", "--pid", String(settings.kivoPid), "--name", "^kivo").split("\n").filter(Boolean);
  } catch {
    return null;
  }
  for (const window of found) {
    try {
      if (xdotool("getwindowname", window).trim() !== "kivo") continue;
      const width = Number(/WIDTH=(\d+)/.exec(xdotool("getwindowgeometry", "--shell", window))?.[1] ?? 0);
      if (width >= 200) return window;
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

function trayItem(label) {
  const lines = readFileSync(settings.trayFile, "utf8").trim().split("\n");
  const item = JSON.parse(lines[lines.length - 1]);
  const entry = item.menu.find((e) => e.label === label);
  if (!entry) throw new Error(`the tray menu has no "${label}"`);
  run("gdbus", ["call", "--session", "--dest", item.service, "--object-path", item.menu_path, "--method",
    "com.canonical.dbusmenu.Event", String(entry.id), "clicked", '<"">', "0"]);
}

async function homeReady() {
  return until("the main window did not reach its home screen", "main",
    `return document.querySelector("[data-screen]")?.dataset.screen === "home" &&
      !document.querySelector("[data-testid=splash]") && !!document.querySelector("textarea[aria-label=Message]");`);
}

// --- phase 1: agent runs typed into the main window --------------------------------------------------------------

async function agentRun(n) {
  const window = await eventually("the main window is not shown", mainWindow);
  // No more than two finished runs wait to leave the run list (four runs at most may be registered).
  await until("earlier runs did not leave the run list", "orb",
    `return document.querySelectorAll("[data-testid=orb-bubble]").length < 3;`);
  xdotool("windowactivate", "--sync", window);
  await inPage("main", `const box = document.querySelector("textarea[aria-label=Message]");
    box.focus(); return document.activeElement === box;`);
  xdotool("type", "--delay", "12", settings.request.replace("{n}", String(n)));
  // The first run starts from home; later ones ask for a new chat (Ctrl+Enter), as the last run stays open.
  xdotool("key", n === 1 ? "Return" : "ctrl+Return");
  const marker = settings.marker.replace("{n}", String(n));
  await until(`run ${n} did not show its answer`, "main",
    `return document.querySelector("[data-testid=run-transcript]")?.textContent ?? "";`,
    (shown) => shown.includes(marker));
}

// --- phase 2: the popover with a streamed text action ------------------------------------------------------------

let textWindow = null;

function startTextWindow() {
  const child = spawn("/usr/bin/python3", [settings.textWindow, "--geometry", "640x360+60+60", "--title", "Notes"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const queue = [];
  lines.on("line", (line) => {
    const message = JSON.parse(line);
    if (message.event === "click") return;
    if (waiting.length) waiting.shift()(message);
    else queue.push(message);
  });
  const next = (seconds = 30) =>
    new Promise((resolve, reject) => {
      if (queue.length) return resolve(queue.shift());
      const timer = setTimeout(() => reject(new Error("the text window did not answer")), seconds * 1000);
      waiting.push((m) => (clearTimeout(timer), resolve(m)));
    });
  textWindow = {
    child,
    next,
    async command(value) {
      child.stdin.write(JSON.stringify(value) + "\n");
      for (;;) {
        const message = await next();
        if (message.reply) return message;
      }
    },
  };
  return textWindow;
}

// The centre of each button of the popover that is drawn, by its label, in the window's pixels.
const BUTTON_CENTRES = `const centres = {};
  for (const e of document.querySelectorAll("button[aria-label]")) {
    const r = e.getBoundingClientRect();
    if (r.width > 0) centres[e.getAttribute("aria-label")] = [Math.round((r.left + r.width / 2) * devicePixelRatio),
      Math.round((r.top + r.height / 2) * devicePixelRatio)];
  }
  return centres;`;

// Alternates an action whose answer replaces the selection (Improve) with one whose answer shows in the
// popover (Explain), closed with Escape.
async function popoverAction(n, origin) {
  const improve = n % 2 === 1;
  await textWindow.command({ cmd: "set", text: settings.popoverText });
  // Under load the triple click may select nothing, and the popover then opens without the text: it is
  // closed and the paragraph selected again.
  let popover;
  for (let attempt = 1; ; attempt++) {
    xdotool("mousemove", String(origin[0] + 30), String(origin[1] + 8), "click", "--repeat", "3", "--delay", "90", "1");
    await sleep(300);
    xdotool("key", "ctrl+alt+space");
    popover = await eventually(`popover ${n} did not open`, () => popoverWindow());
    const shown = await until(`popover ${n} does not show the selection`, "popover",
      `return document.querySelector("[data-testid=selection-chip]")?.textContent ?? "";`,
      (chip) => chip.includes(settings.popoverText.slice(0, 30))).then(() => true, (error) => {
      if (attempt === 3) throw error;
      return false;
    });
    if (shown) break;
    note(`popover ${n} opened without the selection; again`);
    try {
      xdotool("windowfocus", "--sync", popover);
    } catch {
      // hidden meanwhile
    }
    xdotool("key", "Escape");
    await eventually(`popover ${n} stayed after Escape`, () => !popoverWindow());
  }
  // The button is clicked with the pointer until the popover leaves its first view (a click while the
  // panel still moves in may miss) or hides to paste: a hidden page draws no frames, so a first view that
  // was still moving out as the popover hid stays in the document until it shows again.
  const label = improve ? "Improve" : "Explain";
  for (let attempt = 1; ; attempt++) {
    const at = await until(`popover ${n} shows no ${label} button`, "popover", BUTTON_CENTRES, (centres) => centres?.[label])
      .then((centres) => centres[label]);
    xdotool("mousemove", "--window", popover, String(at[0]), String(at[1]), "click", "1");
    const left = await eventually("", async () => !popoverWindow() ||
      (await inPage("popover", `return !document.querySelector("[data-testid=compose]");`)), 3)
      .catch(() => false);
    if (left) break;
    if (attempt === 5) {
      const windows = xdotool("search", "--onlyvisible", "--pid", String(settings.kivoPid), "--name", "^kivo")
        .split("\n").filter(Boolean).map((w) => xdotool("getwindowgeometry", w).replace(/\s+/g, " "));
      const where = await inPage("popover", `return [screenX, screenY, innerWidth, innerHeight, document.hasFocus()];`);
      throw new Error(`popover ${n}: clicking ${label} at ${at} of ${popover} did nothing (windows: ${windows.join("; ")}; the page: ${where})`);
    }
  }
  const marker = `answer ${n} `;
  if (improve) {
    await eventually(`popover ${n}: the answer did not replace the selection`, async () =>
      (await textWindow.command({ cmd: "get" })).text.includes(marker));
    await eventually(`popover ${n} stayed after the replacement`, () => !popoverWindow());
  } else {
    await until(`popover ${n} did not show its answer`, "popover",
      `return document.querySelector("[data-testid=output]")?.textContent ?? "";`,
      (output) => output.includes(marker) && output.includes("end of answer"));
    // The stream has ended: Regenerate comes back.
    await until(`popover ${n}: the stream did not end`, "popover",
      `return !!document.querySelector("button[aria-label=Regenerate]:not([disabled])");`);
    // Escape in the popover hides it; the popover is focused first, should the window manager have given
    // the focus back to the text window.
    for (let attempt = 1; popoverWindow(); attempt++) {
      if (attempt === 5) throw new Error(`popover ${n} stayed after Escape`);
      try {
        xdotool("windowfocus", "--sync", popover);
      } catch {
        // hidden meanwhile
      }
      xdotool("key", "Escape");
      await eventually("", () => !popoverWindow(), 3).catch(() => false);
    }
  }
}

// --- phase 3: the main window from the tray ----------------------------------------------------------------------

async function trayOpening(n) {
  const window = mainWindow();
  if (window) {
    // Closing the main window hides it (openbox closes the active window on Alt+F4).
    xdotool("windowactivate", "--sync", window);
    xdotool("key", "alt+F4");
    await eventually(`the main window stayed after Alt+F4 (opening ${n})`, () => !mainWindow());
  }
  trayItem("Open kivo");
  await eventually(`the tray did not open the main window (opening ${n})`, mainWindow);
  await homeReady();
}

// --- the table ---------------------------------------------------------------------------------------------------

function report() {
  const mb = (value) => value.toFixed(1);
  const names = [...new Set(rows.flatMap((r) => Object.keys(r.procs)))];
  const lines = [];
  const header = [
    "after",
    ...names.flatMap((n) => [`${n} USS`, "dirty", "PSS", "fds"]),
    ...LABELS.flatMap((l) => [`${l} JS`, "nodes"]),
    "chats",
    "JS heap",
  ];
  lines.push(`| ${header.join(" | ")} |`);
  lines.push(`|${header.map(() => "---").join("|")}|`);
  for (const r of rows) {
    const cells = [`${r.phase} ${r.count}`];
    for (const n of names) {
      const p = r.procs[n];
      cells.push(...(p ? [mb(p.alone), mb(p.dirty), mb(p.pss), String(p.fds)] : ["", "", "", ""]));
    }
    for (const l of LABELS) cells.push(((r.heap.pages[l] ?? 0) / 1048576).toFixed(2), String(r.nodes[l]));
    cells.push(String(r.chats));
    cells.push((r.heap.totals.reduce((a, b) => a + b, 0) / 1048576).toFixed(1));
    lines.push(`| ${cells.join(" | ")} |`);
  }
  lines.push("");
  lines.push("(MB. Each process: its USS as on a desktop where kivo is the only WebKit program, the private dirty part");
  lines.push("of it, its PSS and its open file descriptors. Each page: the JavaScript heap reachable from it alone");
  lines.push("after a full collection, compiled code left out, and the nodes of its document but the main window's");
  lines.push("list of chats; the rows of that list; the whole JavaScript heap of the web process.)");
  lines.push("");
  // Growth per step of each phase, from its tenth step (or its first measurement) to its last.
  lines.push("growth per step after the first ten of each phase (MB, or nodes / descriptors):");
  for (const phase of [...new Set(rows.map((r) => r.phase))].filter((p) => p !== "start")) {
    const phaseRows = rows.filter((r) => r.phase === phase);
    const first = phaseRows.find((r) => r.count >= settings.every) ?? phaseRows[0];
    const last = phaseRows[phaseRows.length - 1];
    const steps = last.count - first.count;
    if (steps <= 0) continue;
    const per = (a, b) => ((b - a) / steps).toFixed(3);
    const parts = names.map((n) => {
      const [a, b] = [first.procs[n], last.procs[n]];
      if (!a || !b) return `${n} -`;
      return `${n} USS ${per(a.alone, b.alone)} (dirty ${per(a.dirty, b.dirty)}), fds ${per(a.fds, b.fds)}`;
    });
    const pages = LABELS.map(
      (l) =>
        `${l} JS ${per((first.heap.pages[l] ?? 0) / 1048576, (last.heap.pages[l] ?? 0) / 1048576)}, ` +
        `nodes ${per(first.nodes[l], last.nodes[l])}`,
    );
    lines.push(`  ${phase} ${first.count} -> ${last.count}: ${parts.join("; ")}; ${pages.join("; ")}; chats ${per(first.chats, last.chats)}`);
  }
  console.log(lines.join("\n"));
}

// --- the soak ----------------------------------------------------------------------------------------------------

async function phase(name, total, step) {
  for (let n = 1; n <= total; n++) {
    await step(n);
    if (n % settings.every === 0 || n === total) await measure(name, n);
  }
}

async function main() {
  await eventually("the main window did not appear", mainWindow);
  await homeReady();
  await measure("start", 0);
  if (settings.runs > 0) await phase("runs", settings.runs, agentRun);
  if (settings.popovers > 0) {
    startTextWindow();
    const ready = await textWindow.next(30);
    const origin = ready.text_origin;
    await phase("popover", settings.popovers, async (n) => {
      try {
        await popoverAction(n, origin);
      } catch (error) {
        const shows = await inPage("popover", "return document.body.innerText.slice(0, 400);").catch(() => "?");
        const text = (await textWindow.command({ cmd: "get" }).catch(() => ({}))).text;
        throw new Error(`${error.message}; the popover shows ${js(shows)}, the text window holds ${js(text)}`);
      }
    });
    await textWindow.command({ cmd: "quit" }).catch(() => {});
  }
  if (settings.tray > 0) await phase("tray", settings.tray, trayOpening);
  report();
}

main().then(
  () => {
    for (const session of sessions.values()) session.ws.close();
    process.exit(0);
  },
  (error) => {
    console.error(`soak: ${error.message}`);
    if (rows.length) report();
    process.exit(1);
  },
);
