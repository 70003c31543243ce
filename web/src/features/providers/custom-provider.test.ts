// @vitest-environment node
import { describe, expect, it } from "vitest"
import { confirmationCode, customProviderConfig, hasErrors, validateCustomProvider, type CustomProviderForm } from "./custom-provider"

const form = (over: Partial<CustomProviderForm> = {}): CustomProviderForm => ({
  providerID: "local",
  name: "Local",
  baseURL: "http://127.0.0.1:8080/v1",
  apiKey: "",
  models: [{ id: "m", name: "M" }],
  headers: [{ key: "", value: "" }],
  ...over,
})
const known = { ids: ["openai", "gone"], disabled: ["gone"] }

describe("custom provider validation", () => {
  it.each([
    ["", "Provider ID is required"],
    ["My-Provider", "Use lowercase letters, numbers, hyphens, or underscores"],
    ["-x", "Use lowercase letters, numbers, hyphens, or underscores"],
    ["openai", "That provider ID already exists"],
    ["gone", undefined],
    ["my_provider-2", undefined],
  ])("id %j", (providerID, message) => {
    expect(validateCustomProvider(form({ providerID }), known).providerID).toBe(message)
  })

  it.each([
    ["", "Base URL is required"],
    ["ftp://x", "Must start with http:// or https://"],
    [" https://x/v1 ", undefined],
  ])("base URL %j", (baseURL, message) => {
    expect(validateCustomProvider(form({ baseURL }), known).baseURL).toBe(message)
  })

  it("checks model and header rows; a blank header row is fine", () => {
    const e = validateCustomProvider(
      form({
        name: " ",
        models: [{ id: "a", name: "A" }, { id: "a", name: "" }, { id: "", name: "x" }],
        headers: [{ key: "X-Key", value: "1" }, { key: "x-key", value: "" }, { key: "", value: "v" }, { key: "", value: "" }],
      }),
      known,
    )
    expect(e.name).toBe("Display name is required")
    expect(e.models).toEqual([{}, { id: "Duplicate", name: "Required" }, { id: "Required" }])
    expect(e.headers).toEqual([{}, { key: "Duplicate", value: "Required" }, { key: "Required" }, {}])
    expect(hasErrors(validateCustomProvider(form(), known))).toBe(false)
  })
})

describe("custom provider configuration", () => {
  it("an {env:NAME} key stores no credential and names the variable", () => {
    const { config, key } = customProviderConfig(form({ apiKey: "{env:MY_KEY}" }))
    expect(key).toBeUndefined()
    expect(config).toEqual({
      npm: "@ai-sdk/openai-compatible",
      name: "Local",
      env: ["MY_KEY"],
      options: { baseURL: "http://127.0.0.1:8080/v1" },
      models: { m: { name: "M" } },
    })
  })

  it("a literal key is returned for storage; complete header rows become a record", () => {
    const { config, key } = customProviderConfig(form({ apiKey: " sk-1 ", headers: [{ key: "X-A", value: "1" }, { key: "", value: "" }] }))
    expect(key).toBe("sk-1")
    expect(config.env).toBeUndefined()
    expect(config.options).toEqual({ baseURL: "http://127.0.0.1:8080/v1", headers: { "X-A": "1" } })
  })

  it.each([
    ["Enter code: ABCD-1234", "ABCD-1234"],
    ["WXYZ", "WXYZ"],
    ["a: b: c", "b: c"],
  ])("confirmation code of %j", (text, code) => {
    expect(confirmationCode(text)).toBe(code)
  })
})
