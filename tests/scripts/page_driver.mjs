// Reads and drives the pages of a running kivo through WebKitGTK's remote inspector, which kivo's web
// views serve when the process was started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>.
//
//   node --experimental-websocket page_driver.mjs <port> <label> [--wait SECONDS] <script>
//
// <label> picks the page by its window label ("main", "popover", "orb"). <script> is the body of an async
// function run in that page; the JSON of its value is printed on standard output. With --wait the script
// runs again every 100 ms until its value is truthy (anything but false, null, undefined, 0 and "") or the
// seconds are over; the last value is printed either way. The exit status is 0 for a (truthy, with --wait)
// value, 1 for a failure (thrown error, no such page, no inspector), 3 when --wait ran out.
const usage = "usage: page_driver.mjs <port> <label> [--wait SECONDS] <script>";

function parseArgs(argv) {
  const args = [...argv];
  const port = args.shift();
  const label = args.shift();
  let wait = null;
  if (args[0] === "--wait") {
    args.shift();
    wait = Number(args.shift());
  }
  const script = args.shift();
  if (!port || !label || script === undefined || args.length > 0 || (wait !== null && !(wait > 0))) {
    throw new Error(usage);
  }
  return { port, label, wait, script };
}

// One inspector connection to one page: the socket speaks to the page's target through
// Target.sendMessageToTarget once the target has announced itself.
class PageSession {
  static open(port, socketPath) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}${socketPath}`);
      const session = new PageSession(ws);
      const timer = setTimeout(() => reject(new Error(`no page target on ${socketPath}`)), 10000);
      ws.onerror = () => {
        clearTimeout(timer);
        reject(new Error(`cannot connect to ${socketPath}`));
      };
      ws.onmessage = (m) => {
        const message = JSON.parse(String(m.data));
        if (message.method === "Target.targetCreated" && session.target === null) {
          session.target = message.params.targetInfo.targetId;
          clearTimeout(timer);
          resolve(session);
        } else if (message.method === "Target.dispatchMessageFromTarget") {
          const inner = JSON.parse(message.params.message);
          const pending = session.pending.get(inner.id);
          if (pending) {
            session.pending.delete(inner.id);
            if (inner.error) pending.reject(new Error(inner.error.message));
            else pending.resolve(inner.result);
          }
        }
      };
      ws.onclose = () => {
        for (const pending of session.pending.values()) pending.reject(new Error("the inspector closed"));
        session.pending.clear();
      };
    });
  }

  constructor(ws) {
    this.ws = ws;
    this.target = null;
    this.nextId = 1;
    this.pending = new Map();
  }

  call(method, params) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.ws.send(
        JSON.stringify({
          id,
          method: "Target.sendMessageToTarget",
          params: { targetId: this.target, message: JSON.stringify({ id, method, params }) },
        }),
      );
    });
  }

  // Runs `body` as an async function and returns its value (through JSON); throws what the page threw.
  async run(body) {
    const expression = `(async () => { ${body}\n})().then((v) => JSON.stringify(v === undefined ? null : v))`;
    const started = await this.call("Runtime.evaluate", { expression });
    if (started.wasThrown) throw new Error(started.result.description);
    const settled = await this.call("Runtime.awaitPromise", {
      promiseObjectId: started.result.objectId,
      returnByValue: true,
    });
    if (settled.wasThrown) throw new Error(settled.result.description ?? "the script failed");
    return JSON.parse(settled.result.value);
  }

  close() {
    this.ws.onclose = null;
    this.ws.close();
  }
}

// The socket paths of the inspectable pages, read from the server's target list.
async function pageSockets(port) {
  const response = await fetch(`http://127.0.0.1:${port}/`);
  const listing = await response.text();
  return [...new Set([...listing.matchAll(/\/socket\/\d+\/\d+\/WebPage/g)].map((m) => m[0]))];
}

async function openPage(port, label) {
  for (const socketPath of await pageSockets(port)) {
    const session = await PageSession.open(port, socketPath);
    const found = await session.run("return window.__KIVO__ ? window.__KIVO__.label : null;").catch(() => null);
    if (found === label) return session;
    session.close();
  }
  throw new Error(`no page of window "${label}"`);
}

const truthy = (value) => value !== false && value !== null && value !== 0 && value !== "";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const { port, label, wait, script } = parseArgs(process.argv.slice(2));
  if (typeof WebSocket !== "function") throw new Error("this Node has no WebSocket (run with --experimental-websocket)");
  const session = await openPage(port, label);
  try {
    if (wait === null) {
      console.log(JSON.stringify(await session.run(script)));
      return 0;
    }
    const deadline = Date.now() + wait * 1000;
    for (;;) {
      const value = await session.run(script);
      if (truthy(value)) {
        console.log(JSON.stringify(value));
        return 0;
      }
      if (Date.now() > deadline) {
        console.log(JSON.stringify(value));
        return 3;
      }
      await sleep(100);
    }
  } finally {
    session.close();
  }
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(`page_driver: ${error.message}`);
    process.exit(1);
  },
);
