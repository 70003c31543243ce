import { defineConfig } from "vitest/config"
import solid from "vite-plugin-solid"
import tailwindcss from "@tailwindcss/vite"

export default defineConfig({
  plugins: [solid(), tailwindcss()],
  server: { port: 1420, strictPort: true },
  // the highlighting workers are module workers (their code is split into chunks)
  worker: { format: "es" },
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    // sounds stay separate files so the main chunk does not carry them
    assetsInlineLimit: (file) => (file.endsWith(".m4a") ? false : undefined),
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/testing/setup.ts"],
    // The suite shares the machine with the C++ tests under ctest -j; a busy CPU must not
    // turn a slow test into a failure. Waits for a state (vi.waitFor, findBy*, expect.poll)
    // give up first (see setup.ts), so a failure names the state; the test's own limit is a
    // backstop above them.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000 } },
    // stylesheets stay unprocessed (empty) in tests, except those a test reads as text
    css: { include: [/\.css\?raw$/] },
  },
})
