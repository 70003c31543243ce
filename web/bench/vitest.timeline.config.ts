import { defineConfig } from "vitest/config"

// The timeline benchmark: headless Chromium against the built dist/ (prints figures only).
export default defineConfig({ test: { environment: "node", include: ["bench/timeline.bench.browser.ts"], testTimeout: 300000, hookTimeout: 60000 } })
