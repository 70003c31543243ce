import { defineConfig } from "vitest/config"
import solid from "vite-plugin-solid"
import tailwindcss from "@tailwindcss/vite"

export default defineConfig({
  plugins: [solid(), tailwindcss()],
  server: { port: 1420, strictPort: true },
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
    // turn a slow test into a failure.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
