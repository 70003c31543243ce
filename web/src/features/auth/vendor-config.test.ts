import { describe, expect, it } from "vitest"
import { DEFAULT_VENDOR_URL, normalizeVendorUrl, resolveVendorUrl, VENDOR_URL_SESSION_KEY, vendorUrls } from "./vendor-config"
import { memoryStorage } from "./test-support"

describe("vendor address", () => {
  it.each([
    ["https://vendor.example/", "https://vendor.example"],
    ["https://vendor.example/base/", "https://vendor.example/base"],
    ["http://127.0.0.1:4610", "http://127.0.0.1:4610"],
    ["http://localhost:4610/", "http://localhost:4610"],
    ["http://[::1]:4610", "http://[::1]:4610"],
    ["http://vendor.example", null],
    ["http://127.0.0.1.evil.example", null],
    ["https://user:pw@vendor.example", null],
    ["https://vendor.example/?x=1", null],
    ["javascript:alert(1)", null],
    ["not a url", null],
  ])("%s is taken as %s", (text, expected) => {
    expect(normalizeVendorUrl(text)).toBe(expected)
  })

  it("prefers a loopback address from the page address, remembers it for reloads, then the build setting, then the vendor's host", () => {
    const session = memoryStorage()
    expect(resolveVendorUrl({ search: "?vendor=http%3A%2F%2F127.0.0.1%3A4610", session, buildTime: "https://b.example" })).toBe("http://127.0.0.1:4610")
    expect(session.data.get(VENDOR_URL_SESSION_KEY)).toBe("http://127.0.0.1:4610")
    expect(resolveVendorUrl({ search: "", session, buildTime: "https://b.example" })).toBe("http://127.0.0.1:4610")
    for (const other of ["http://evil.example", "https://evil.example"]) {
      const session = memoryStorage({ [VENDOR_URL_SESSION_KEY]: other })
      expect(resolveVendorUrl({ search: `?vendor=${other}`, session, buildTime: "https://b.example" })).toBe("https://b.example")
    }
    expect(resolveVendorUrl({ search: "", session: null, buildTime: "" })).toBe(DEFAULT_VENDOR_URL)
  })

  it("puts every service under the one host", () => {
    expect(vendorUrls("http://127.0.0.1:4610")).toEqual({
      vendor: "http://127.0.0.1:4610",
      gateway: "http://127.0.0.1:4610/newapi",
      sms: "http://127.0.0.1:4610/sms-api",
      wechat: "http://127.0.0.1:4610/wechat-api",
      providerBaseUrl: "http://127.0.0.1:4610/newapi/v1",
      terms: "http://127.0.0.1:4610/terms.html",
      privacy: "http://127.0.0.1:4610/privacy.html",
    })
  })
})
