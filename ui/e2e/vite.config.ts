// Builds the component showcase used by the screenshot run (never embedded in the app).
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL("./showcase", import.meta.url)),
  plugins: [react(), tailwindcss()],
  logLevel: "warn",
  // The Markdown worker is a module script of the app's own origin, as the page's content security
  // policy allows.
  worker: { format: "es" },
  build: {
    outDir: fileURLToPath(new URL("../test-results/showcase-dist", import.meta.url)),
    emptyOutDir: true,
    target: "es2022",
    rolldownOptions: { output: { codeSplitting: false } },
    chunkSizeWarningLimit: 1024,
  },
});
