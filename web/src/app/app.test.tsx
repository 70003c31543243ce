import { render } from "@solidjs/testing-library"
import { describe, expect, it } from "vitest"
import { App } from "./app"

describe("App", () => {
  it("renders the product name", () => {
    const { container } = render(() => <App />)
    expect(container.textContent).toContain("Zentil")
  })
})
