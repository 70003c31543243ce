import { defineConfig } from "vitest/config"

// Browser tests: headless Chromium against the built dist/ with a stand-in bridge.
export default defineConfig({
  test: {
    environment: "node",
    include: ["test/**/*.browser.test.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
})
