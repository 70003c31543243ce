import { render } from "@solidjs/testing-library"
import { describe, expect, it, vi } from "vitest"
import { LanguageProvider } from "../context/language"
import { PlatformProvider } from "../context/platform"
import { useGlobalSync } from "../context/global-sync"
import { useLayout } from "../context/layout"
import { eventStream, fakeServer } from "../context/test-support"
import { createPlatform, type Platform } from "../platform/platform"
import { resetStorageForTests } from "../platform/storage"
import { ServerProviders } from "./server-providers"

describe("ServerProviders", () => {
  it("connect the page to the ready server through the platform's fetch and storage", async () => {
    resetStorageForTests()
    const stream = eventStream()
    const api = fakeServer({
      "GET /global/event": () => stream.response(),
      "GET /global/health": () => ({ healthy: true }),
      "GET /path": () => ({ state: "", config: "", worktree: "", directory: "", home: "/home/u" }),
      "GET /global/config": () => ({}),
      "GET /project": () => [],
      "GET /provider": () => ({ all: [], connected: [], default: {} }),
      "GET /provider/auth": () => ({}),
    })
    const platform = { ...createPlatform({ password: () => null, serverUrl: () => api.url }), fetch: api.fetch } as Platform
    function Probe() {
      const sync = useGlobalSync()
      const layout = useLayout()
      return <p>{`${sync.data.path.home} ${layout.sidebar.width()}`}</p>
    }
    const view = render(() => (
      <PlatformProvider value={platform}>
        <LanguageProvider>
          <ServerProviders defaultUrl={api.url}>
            <Probe />
          </ServerProviders>
        </LanguageProvider>
      </PlatformProvider>
    ))
    await vi.waitFor(() => expect(view.container.textContent).toBe("/home/u 344"))
    view.unmount()
    stream.end()
  })
})
