import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vitest/config";

// The page's content security policy is a meta tag in index.html (the shell sends the same policy as a
// header). The development server adds inline scripts of its own, so only the built page carries it.
function dropPolicyInDevServer(): Plugin {
  return {
    name: "kivo-drop-csp-in-dev",
    apply: "serve",
    transformIndexHtml: (html) => html.replace(/\s*<meta http-equiv="Content-Security-Policy"[^>]*>/, ""),
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), dropPolicyInDevServer()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  // The Markdown worker is a module script of the app's own origin, as the page's content security
  // policy allows.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // A bundle per window: the page's entry with the code every view shares, then the window's own view
    // (main, popover, orb) and, in the main view, Markdown and the settings when first shown. The shell
    // embeds the files as they are.
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    restoreMocks: true,
    // The machine is shared with native builds: a first render can take seconds under load, and a test
    // that times out leaves its file's later tests failing too.
    testTimeout: 30000,
  },
});
