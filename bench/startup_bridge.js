// The native bridge played inside a plain browser page, for bench/startup.sh's side-by-side mode: the web
// UI's build, served on loopback and opened in Chromium's app mode, renders what kivo's windows show at
// start (signed in, onboarded, light theme, no update, no runs). The window label comes from the page
// address (`?label=popover`); every other command answers null. Loaded as a classic script before the
// page's module, as kivo's shell injects its bridge before page scripts run.
(() => {
  const label = new URLSearchParams(location.search).get("label") ?? "main";
  const account = {
    email: "ada@example.org",
    name: "Ada Lovelace",
    plan: { id: "free", name: "Free" },
    usage: { session: { pct_used: 0, resets_at: "" }, weekly: { pct_used: 0, resets_at: "" } },
  };
  const answers = {
    get_config: { theme: "light", onboarded: true, launch_at_startup: false },
    auth_status: account,
    fetch_me: account,
    get_update_status: null,
    list_conversations: [],
    platform_info: { os: "linux", hotkey_in_app: true, wayland: false },
  };
  let nextId = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = onmessage;
    }
    close() {}
    toJSON() {
      return { __channel__: this.id };
    }
  }
  const invoke = (cmd) => new Promise((resolve) => setTimeout(() => resolve(answers[cmd] ?? null), 0));
  const listen = async () => () => {};
  window.__KIVO__ = Object.freeze({ label, invoke, listen, Channel });
})();
