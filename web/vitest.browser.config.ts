import { defineConfig } from "vitest/config"

// Browser tests: headless Chromium against the built dist/ with a stand-in bridge.
export default defineConfig({
  test: {
    environment: "node",
    include: ["test/**/*.browser.test.ts"],
    // Generous backstops on a busy machine; a wait for a state gives up first and names it.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000 } },
    // each file runs its own Chromium: half the machine's cores, the rest of the suite beside it
    maxWorkers: "50%",
  },
})
