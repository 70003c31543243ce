import { defineConfig } from "vitest/config"

// The streaming benchmark: headless Chromium against the built dist/ (prints figures only).
export default defineConfig({ test: { environment: "node", include: ["bench/stream.bench.browser.ts"], testTimeout: 600000, hookTimeout: 60000 } })
