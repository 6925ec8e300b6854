// Builds the component showcase used by the screenshot run (never embedded in the app).
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

export default defineConfig({
  root: fileURLToPath(new URL("./showcase", import.meta.url)),
  plugins: [react(), tailwindcss()],
  logLevel: "warn",
  build: {
    outDir: fileURLToPath(new URL("../test-results/showcase-dist", import.meta.url)),
    emptyOutDir: true,
    target: "es2022",
    rolldownOptions: { output: { codeSplitting: false } },
    chunkSizeWarningLimit: 1024,
  },
});
