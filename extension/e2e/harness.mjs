// The pieces of the browser runs: kivo-ipc driven line by line, kivo-fake-backend, a private X display,
// and Debian's Chromium on it with the built extension loaded.
import { spawn } from "node:child_process";
import { accessSync, constants } from "node:fs";
import { createServer } from "node:net";
import { delimiter, join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export function findOnPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

// The port a server could listen on now (0: the one the system chose), or null when it is taken.
function listenOnce(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(null));
    server.listen(port, "127.0.0.1", () => {
      const chosen = server.address().port;
      server.close(() => resolve(chosen));
    });
  });
}

// A free port for a server that another program starts later. Taken below the range that the system hands
// out to listen(0) and to outgoing connections (32768 and up), where one it handed out could go to another
// test's server before the program binds it.
export async function freePort() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const port = await listenOnce(20000 + Math.floor(Math.random() * 12000));
    if (port !== null) return port;
  }
  const port = await listenOnce(0);
  if (port === null) throw new Error("no free port");
  return port;
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Polls `check` until it returns a truthy value or `ms` pass; returns the last value. */
export async function eventually(check, ms = 5000, step = 50) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value || Date.now() >= deadline) return value;
    await sleep(step);
  }
}

/**
 * kivo-ipc with the browser bridge on: requests `{"browser": action, "params": {...}, "id": n}` and
 * reads `{"browser_reply": ..., "id": n, "ok": ..., "value"|"error": ...}` and the events it prints;
 * commands `{"cmd": name, "args": {...}}` as the windows send them, with their `{"reply": name, ...}`.
 */
export class KivoIpc {
  constructor(command, env) {
    this.events = [];
    this.waiting = new Map();
    this.replies = new Map();
    this.nextId = 1;
    this.stderr = "";
    this.child = spawn(command[0], command.slice(1), { env, stdio: ["pipe", "pipe", "pipe"], detached: true });
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve(code ?? signal)));
    this.child.stderr.on("data", (chunk) => (this.stderr += chunk));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        return;
      }
      if (message.browser_reply !== undefined && this.waiting.has(message.id)) {
        this.waiting.get(message.id)(message);
        this.waiting.delete(message.id);
      } else if (message.reply !== undefined && this.replies.get(message.reply)?.length) {
        // Replies of one command come in the order of its calls.
        this.replies.get(message.reply).shift()(message);
      } else if (message.event !== undefined) {
        this.events.push(message);
      }
    });
  }

  /** Sends one action through kivo's bridge; resolves with the reply line. */
  request(action, params = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`no reply to ${action} within 40 s`));
      }, 40_000);
      this.waiting.set(id, (reply) => {
        clearTimeout(timer);
        resolve(reply);
      });
      this.child.stdin.write(JSON.stringify({ browser: action, params, id }) + "\n");
    });
  }

  /** Sends one command as a window does; resolves with its reply line. */
  command(name, args = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no reply to ${name} within 40 s`)), 40_000);
      if (!this.replies.has(name)) this.replies.set(name, []);
      this.replies.get(name).push((reply) => {
        clearTimeout(timer);
        resolve(reply);
      });
      this.child.stdin.write(JSON.stringify({ cmd: name, args }) + "\n");
    });
  }

  statusEvents() {
    return this.events.filter((event) => event.event === "browser:status").map((event) => event.payload);
  }

  /** Ends its input and waits for it to end (killing it after 10 s); resolves with its exit code or signal. */
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.stdin.end();
    const quit = await Promise.race([this.exited.then(() => true), sleep(10_000).then(() => false)]);
    if (!quit) {
      try {
        process.kill(-this.child.pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    return this.exited;
  }
}

/**
 * kivo-fake-backend with `args`; resolves once it serves, with its `url` and `stop()`, which ends it. It
 * also ends with this process.
 */
export async function startFakeBackend(program, args = []) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(Number(line)));
    exited.then(() => reject(new Error(`kivo-fake-backend ended before it served: ${stderr.slice(-500)}`)));
  });
  return {
    url: `http://127.0.0.1:${port}`,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * Pairs the extension through its options page (port and token saved there) and waits until the page
 * says it is paired.
 */
export async function pairExtension(browser, port, token) {
  const options = await browser.context.newPage();
  try {
    await options.goto(`chrome-extension://${browser.id}/options.html`);
    await options.fill("#port", String(port));
    await options.fill("#token", token);
    await options.click("#save");
    const state = () => options.locator("#status").getAttribute("data-state");
    const paired = await eventually(async () => (await state()) === "paired", 15_000);
    if (!paired) throw new Error(`the extension did not pair: its page says ${await state()}`);
  } finally {
    await options.close();
  }
}

/** A private X display (Xvfb) for the browser; `stop()` ends it. */
export async function startDisplay() {
  const xvfb = findOnPath("Xvfb");
  if (!xvfb) throw new Error("no `Xvfb` on PATH (Debian package xvfb)");
  // -displayfd writes the number of the first free display to fd 3 once the server accepts clients.
  const child = spawn(xvfb, ["-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const number = await new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    exited.then(() => reject(new Error(`Xvfb ended before it was ready: ${stderr.slice(-500)}`)));
  });
  return {
    display: `:${number}`,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/** Debian's Chromium with a window on `display`, the unpacked extension loaded into a fresh profile. */
export async function launchBrowser(profile, extension, display, extraArgs = []) {
  const executablePath = findOnPath("chromium");
  if (!executablePath) throw new Error("no `chromium` on PATH (Debian package chromium)");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: false,
    env: { ...process.env, DISPLAY: display },
    ignoreDefaultArgs: ["--disable-extensions"],
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--disable-extensions-except=${extension}`,
      `--load-extension=${extension}`,
      ...extraArgs,
    ],
  });
  let [worker] = context.serviceWorkers();
  worker ??= await context.waitForEvent("serviceworker", { timeout: 15_000 });
  const id = new URL(worker.url()).host;
  return { context, worker, id };
}
