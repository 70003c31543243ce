import { render } from "@solidjs/testing-library"
import { createRoot } from "solid-js"
import { describe, expect, it } from "vitest"
import { useMarked } from "../features/markdown/markdown"
import { SessionDataProvider, useOptionalSessionData, useSessionData, type SessionData } from "../features/session/data"

describe("contexts of a value made elsewhere", () => {
  it("hand the provider's value inside, undefined or a clear failure outside", () => {
    const value = { directory: () => "/project" } as SessionData
    let inside: SessionData | undefined
    render(() => (
      <SessionDataProvider value={value}>
        {(() => {
          inside = useSessionData()
          return null
        })()}
      </SessionDataProvider>
    ))
    expect(inside).toBe(value)
    createRoot((dispose) => {
      expect(useOptionalSessionData()).toBeUndefined()
      expect(() => useSessionData()).toThrow("SessionData context must be used within a context provider")
      // Markdown outside a provider shares one parser for the whole page.
      expect(useMarked()).toBe(useMarked())
      dispose()
    })
  })
})
