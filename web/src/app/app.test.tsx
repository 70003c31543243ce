import { render, waitFor } from "@solidjs/testing-library"
import { describe, expect, it } from "vitest"
import { App } from "./app"

describe("App", () => {
  it("renders the product name", async () => {
    const { container } = render(() => <App />)
    await waitFor(() => expect(container.textContent).toContain("Zentil"))
  })
})
