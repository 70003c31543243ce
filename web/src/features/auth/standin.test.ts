// The sign-in page's requests against the loopback stand-in of the vendor's services.
import { createRoot } from "solid-js"
import { afterAll, beforeAll, describe, expect, it } from "vitest"
import { startStandin } from "../../../../tools/vendor-standin/server.mjs"
import { createAuthPageState } from "./auth-page-state"
import { createAuthDeps } from "./deps"
import { AUTH_STORAGE_KEY, type SignInResult } from "./types"
import { vendorUrls, WECHAT_ACCESS_VALUE } from "./vendor-config"
import type { VendorFetch } from "./vendor-services"
import { memoryStorage, quietLog } from "./test-support"

let standin: Awaited<ReturnType<typeof startStandin>>
beforeAll(async () => (standin = await startStandin({ quiet: true, autoScan: 50 })))
afterAll(() => standin.server.close())

/** Keeps cookies between requests, as the desktop's native fetch does. */
function cookieFetch(): VendorFetch {
  const jar = new Map<string, string>()
  return async (url, init = {}) => {
    const headers = new Headers(init.headers)
    if (jar.size) headers.set("Cookie", [...jar].map(([k, v]) => `${k}=${v}`).join("; "))
    const response = await fetch(url, { ...init, headers })
    for (const line of response.headers.getSetCookie()) {
      const [pair] = line.split(";")
      const at = pair.indexOf("=")
      jar.set(pair.slice(0, at), pair.slice(at + 1))
    }
    return response
  }
}

function page() {
  const storage = memoryStorage()
  const results: SignInResult[] = []
  const deps = createAuthDeps({ urls: vendorUrls(standin.url), fetch: cookieFetch(), storage, log: quietLog(), invoke: async () => null })
  expect(WECHAT_ACCESS_VALUE).toHaveLength(31)
  const state = createRoot(() => createAuthPageState(deps, (r) => void results.push(r)))
  const stored = () => JSON.parse(storage.data.get(AUTH_STORAGE_KEY) ?? "null")
  return { state, results, stored }
}

const until = async (test: () => boolean) => {
  for (let i = 0; i < 100 && !test(); i++) await new Promise((resolve) => setTimeout(resolve, 20))
  expect(test()).toBe(true)
}

describe("sign-in against the vendor stand-in", () => {
  it("account and password: signs in and gets the created gateway token", async () => {
    const { state, results, stored } = page()
    state.switchMethod("account")
    state.setAgreed(true)
    state.setUsername("demo")
    state.setPassword("demo12345")
    await state.handleAccountAuth()
    state.dispose()
    expect(state.error()).toBe("")
    expect(results[0].apiKey).toMatch(/^sk-standin-/)
    expect(stored()).toMatchObject({ username: "demo", token: results[0].apiKey })
  })

  it("phone and SMS code", async () => {
    const { state, results, stored } = page()
    state.switchMethod("phone")
    state.setAgreed(true)
    state.setPhone("13500003333")
    await state.sendSmsCode("login")
    expect(state.cooldown()).toBe(60)
    state.setCode("123456")
    await state.handlePhoneLogin()
    state.dispose()
    expect(results).toHaveLength(1)
    expect(stored()).toMatchObject({ quota: 500000, usedQuota: 0 })
  })

  it("Weixin scan of a known user", async () => {
    const { state, results, stored } = page()
    state.setAgreed(true)
    await until(() => results.length === 1)
    state.dispose()
    expect(stored().username).toBe("weixin_demo")
  })
})
