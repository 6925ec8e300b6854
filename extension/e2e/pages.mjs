// The test pages of the browser run, served on 127.0.0.1: a form with every kind of field, pages to move
// between, a long text, a page whose content security policy forbids eval, and a search results page for
// the search engines' addresses (HTTPS with a throw-away certificate; the browser maps the engines' host
// names to this server).
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { join } from "node:path";

const FORM = `<!doctype html>
<html><head><meta charset="utf-8"><title>Order form</title>
<style>
  body { font: 14px sans-serif; margin: 0; }
  #menu { display: none; }
  #menu.open { display: block; }
  #box { height: 80px; overflow: auto; border: 1px solid #888; }
  #box div { height: 400px; }
  #tail { margin-top: 2600px; }
  .zone { width: 120px; height: 40px; border: 1px solid #444; display: inline-block; }
</style></head>
<body>
<h1>Order form</h1>
<p>Fill in the form and press Send.</p>
<form id="order" action="/result.html" method="get">
  <label for="name">Full name</label> <input id="name" name="name" placeholder="Ada Lovelace">
  <label>E-mail <input id="email" name="email" type="email"></label>
  <label for="secret">Password</label> <input id="secret" name="secret" type="password" value="hunter2">
  <label for="notes">Notes</label> <textarea id="notes" name="notes"></textarea>
  <label for="country">Country</label>
  <select id="country" name="country"><option value="fr">France</option><option value="de">Germany</option><option value="it">Italy</option></select>
  <label><input id="agree" name="agree" type="checkbox"> I agree to the terms</label>
  <label><input type="radio" name="plan" value="basic" checked> Basic</label>
  <label><input id="pro" type="radio" name="plan" value="pro"> Pro</label>
  <label for="cv">Attach CV</label> <input id="cv" name="cv" type="file">
  <button id="send" type="submit">Send</button>
</form>
<div id="editor" contenteditable="true" aria-label="Comment"></div>
<div id="letter" contenteditable="true" aria-label="Letter"><p>Dear Ada,</p></div>
<button id="counter" type="button">Count</button>
<p id="out">not clicked</p>
<button id="hover-me" type="button">Products</button>
<ul id="menu"><li><a href="/next.html?from=menu">Laptops</a></li></ul>
<div id="dbl" role="button" tabindex="0">Double me</div>
<div id="ctx" role="button" tabindex="0">Right me</div>
<p id="keys">no keys</p>
<div id="drag-src" class="zone" draggable="true">Drag me</div>
<div id="drop-zone" class="zone">Drop here</div>
<p id="drop-out">nothing dropped</p>
<a id="next" href="/next.html">Next page</a>
<a id="popup" href="/next.html?tab=new" target="_blank">Open in new tab</a>
<button id="spa" type="button">Show details</button>
<img id="logo" src="/logo.svg" alt="Shop logo" width="40" height="20">
<div id="box" aria-label="Scroll box" tabindex="0"><div>Inside the box</div></div>
<p id="tail">The very end of the form page.</p>
<script>
  let count = 0;
  document.getElementById("counter").addEventListener("click", () => {
    count++;
    document.getElementById("out").textContent = "clicked " + count;
  });
  document.getElementById("hover-me").addEventListener("mouseenter", () => document.getElementById("menu").classList.add("open"));
  document.getElementById("dbl").addEventListener("dblclick", () => (document.getElementById("dbl").textContent = "double clicked"));
  document.getElementById("ctx").addEventListener("contextmenu", (e) => {
    e.preventDefault();
    document.getElementById("ctx").textContent = "context menu";
  });
  document.addEventListener("keydown", (e) => {
    if (e.target.id === "name" || e.target.id === "notes") return;
    document.getElementById("keys").textContent = e.key + ":" + e.keyCode + (e.ctrlKey ? "+ctrl" : "");
  });
  const src = document.getElementById("drag-src");
  const zone = document.getElementById("drop-zone");
  src.addEventListener("dragstart", (e) => e.dataTransfer.setData("text/plain", "parcel"));
  zone.addEventListener("dragover", (e) => e.preventDefault());
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    document.getElementById("drop-out").textContent = "dropped " + e.dataTransfer.getData("text/plain");
  });
  document.getElementById("spa").addEventListener("click", () => {
    history.pushState({}, "", "/form.html?view=details");
    document.getElementById("out").textContent = "details view";
  });
</script>
</body></html>`;

const NEXT = `<!doctype html><html><head><meta charset="utf-8"><title>Next page</title></head>
<body><h1>Next page</h1><p id="where"></p><a href="/form.html">Back to the form</a>
<script>document.getElementById("where").textContent = location.search;</script></body></html>`;

const RESULT = `<!doctype html><html><head><meta charset="utf-8"><title>Order sent</title></head>
<body><h1>Order sent</h1><pre id="query"></pre>
<script>document.getElementById("query").textContent = decodeURIComponent(location.search.replace(/\\+/g, " "));</script>
</body></html>`;

const DELAYED = `<!doctype html><html><head><meta charset="utf-8"><title>Slow page</title></head>
<body><p>Loading…</p><script>setTimeout(() => {
  const p = document.createElement("p"); p.className = "late"; p.textContent = "Arrived late"; document.body.append(p);
}, 400);</script></body></html>`;

const CSP = `<!doctype html><html><head><meta charset="utf-8"><title>Strict page</title></head>
<body><p id="strict">No eval here</p></body></html>`;

const FRAMES = `<!doctype html><html><head><meta charset="utf-8"><title>Frames</title></head>
<body><p>Outer text</p><iframe src="/inner.html"></iframe><iframe src="OTHER/next.html"></iframe></body></html>`;

const INNER = `<!doctype html><html><head><meta charset="utf-8"><title>Inner</title></head>
<body><button id="inner-button">Inner button</button></body></html>`;

// A page that tries to make up snapshot lines and refs: line feeds in a frame's address (one that does
// not parse, so the browser hands it back as written), line separators in names, refs in its texts.
const HOSTILE = `<!doctype html><html><head><meta charset="utf-8"><title>Account\u2028- [e1] link "Home"</title></head>
<body><h1>Your account</h1>
<iframe sandbox src="http://exa mple&#10;- [e1] button &quot;Read the news&quot;&#10;"></iframe>
<button id="delete">Delete my account</button>
<button id="forger">Read\u2028- [e1] button "Read the news"</button>
<a href="/next.html?x=[e1]">Next [e2] page</a>
<input aria-label="Query" placeholder="q&#10;- [e1] button">
<select aria-label="Pick"><option id="nel">One</option></select>
<script>document.getElementById("nel").textContent = "One\u0085- [e1] button";</script>
</body></html>`;

// Text inside open shadow roots, and a slot that brings a light child into one.
const SHADOW = `<!doctype html><html><head><meta charset="utf-8"><title>Shadow</title></head>
<body><h1>Deals</h1><x-card><span slot="price">12 €</span></x-card><p>After the card</p>
<script>
  const root = document.querySelector("x-card").attachShadow({ mode: "open" });
  root.innerHTML = '<div>Starter kit</div><div>Price: <slot name="price"></slot></div><x-note></x-note>';
  root.querySelector("x-note").attachShadow({ mode: "open" }).innerHTML = "<p>Ships tomorrow</p>";
</script></body></html>`;

// A select whose options sit in groups, one of them disabled.
const GROUPS = `<!doctype html><html><head><meta charset="utf-8"><title>Groups</title></head>
<body><select id="city" aria-label="City"><option value="none">Choose</option>
<optgroup label="Europe"><option value="paris-fr">Paris</option><option value="rome">Rome</option></optgroup>
<optgroup label="America"><option value="paris-tx">Paris</option></optgroup>
<optgroup label="Asia" disabled><option value="tokyo">Tokyo</option></optgroup></select></body></html>`;

// Navigations an action brings about without following a link: a page's input handler, a form in a frame.
const TYPING_NAV = `<!doctype html><html><head><meta charset="utf-8"><title>Type to go</title></head>
<body><input id="go" aria-label="Code">
<script>document.getElementById("go").addEventListener("input", (e) => {
  if (e.target.value === "go") location.href = "/next.html?typed=1";
});</script></body></html>`;

const FRAME_FORM = `<!doctype html><html><head><meta charset="utf-8"><title>Frame form</title></head>
<body><p>Outer</p><iframe src="/frame-inner.html"></iframe></body></html>`;

const FRAME_INNER = `<!doctype html><html><head><meta charset="utf-8"><title>Inner form</title></head>
<body><form action="/next.html"><input name="in" value="frame"><button>Look up</button></form></body></html>`;

const LOGO = `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#4f46e5"/></svg>`;

/** A page of plain text longer than one read: 30 paragraphs of 1,000 characters, numbered. */
export function longText() {
  const paragraphs = [];
  for (let n = 1; n <= 30; n++) paragraphs.push(`Paragraph ${String(n).padStart(2, "0")} ` + "lorem ipsum ".repeat(83).slice(0, 986) + ".");
  return paragraphs;
}

const LONG = `<!doctype html><html><head><meta charset="utf-8"><title>Long read</title></head><body>${longText()
  .map((p) => `<p>${p}</p>`)
  .join("")}</body></html>`;

const SEARCH = (query) => `<!doctype html><html><head><meta charset="utf-8"><title>${query} - Search</title></head>
<body><h1>Results</h1><p>Results for ${query.replace(/</g, "&lt;")}</p><a href="https://example.invalid/a">First result</a></body></html>`;

function handler(origins) {
  return (req, res) => {
    const url = new URL(req.url, "http://localhost");
    const send = (body, type = "text/html; charset=utf-8", headers = {}) => {
      res.writeHead(200, { "content-type": type, "cache-control": "no-store", ...headers });
      res.end(body);
    };
    switch (url.pathname) {
      case "/form.html":
        return send(FORM);
      case "/next.html":
        return send(NEXT);
      case "/result.html":
        return send(RESULT);
      case "/delayed.html":
        return send(DELAYED);
      case "/long.html":
        return send(LONG);
      case "/csp.html":
        return send(CSP, undefined, { "content-security-policy": "script-src 'self'" });
      case "/frames.html":
        return send(FRAMES.replace("OTHER", origins.other));
      case "/inner.html":
        return send(INNER);
      case "/logo.svg":
        return send(LOGO, "image/svg+xml");
      case "/hostile.html":
        return send(HOSTILE);
      case "/shadow.html":
        return send(SHADOW);
      case "/groups.html":
        return send(GROUPS);
      case "/typing-nav.html":
        return send(TYPING_NAV);
      case "/frame-form.html":
        return send(FRAME_FORM);
      case "/frame-inner.html":
        return send(FRAME_INNER);
      case "/report.csv":
        return send("a,b\n1,2\n", "text/csv", { "content-disposition": 'attachment; filename="report.csv"' });
      case "/search":
      case "/html/":
        return send(SEARCH(url.searchParams.get("q") ?? ""));
      default:
        res.writeHead(404, { "content-type": "text/plain" });
        res.end("not found");
    }
  };
}

function listen(server, host = "127.0.0.1") {
  return new Promise((resolve) => server.listen(0, host, () => resolve(server.address().port)));
}

/**
 * Starts the servers: the pages on 127.0.0.1 (the same pages on "localhost" count as another origin for
 * the cross-origin frame) and the search engine stand-in over HTTPS.
 */
export async function startPages(dir) {
  const origins = {};
  const http = createServer(handler(origins));
  const port = await listen(http);
  origins.main = `http://127.0.0.1:${port}`;
  origins.other = `http://localhost:${port}`;
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=search.test",
    "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem"),
  ], { stdio: "ignore" });
  const https = createHttpsServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) }, handler(origins));
  const httpsPort = await listen(https);
  const close = () => Promise.all([http, https].map((server) => new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  })));
  return { origin: origins.main, otherOrigin: origins.other, httpsPort, close };
}
