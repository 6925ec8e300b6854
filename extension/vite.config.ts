import { defineConfig } from "vitest/config";

// The extension's scripts are built by build.mjs; this file configures the tests.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
    restoreMocks: true,
    testTimeout: 30000,
  },
});
