// Reaching the vendor's account-side services. Inside the desktop shell requests go through the
// native fetch (no page origin to bind them); in a plain browser through the page's own fetch.
// These requests never carry the agent server's credentials: only the signed-in user's vendor
// token, as the X-Zentil-Token header.

import { isDesktop } from "../../bridge/ipc"
import { nativeFetch } from "../../platform/http"
import { resolveVendorUrl } from "../auth/vendor-config"
import { AUTH_STORAGE_KEY, type AuthRecord } from "../auth/types"

export type VendorFetch = (url: string, init?: RequestInit) => Promise<Response>

export function vendorFetch(): VendorFetch {
  return isDesktop() ? (url, init) => nativeFetch(url, init) : (url, init) => globalThis.fetch(url, init)
}

/** The vendor's website and its service addresses beyond sign-in. */
export function vendorServiceUrls(vendor: string = resolveVendorUrl()) {
  return {
    site: vendor,
    inbox: vendor + "/msg-api",
    account: vendor + "/sms-api",
    skills: vendor + "/skills-api",
    digest: vendor + "/scholar-api",
  }
}

type Reader = Pick<Storage, "getItem">

function safeStorage(): Reader | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage
  } catch {
    return null
  }
}

/** The stored sign-in record, or null when missing or unreadable. */
export function loadAuth(storage: Reader | null = safeStorage()): Partial<AuthRecord> & Record<string, unknown> | null {
  try {
    const text = storage?.getItem(AUTH_STORAGE_KEY)
    if (!text) return null
    const value = JSON.parse(text) as unknown
    return value && typeof value === "object" && !Array.isArray(value) ? (value as AuthRecord & Record<string, unknown>) : null
  } catch {
    return null
  }
}

export function storedToken(storage?: Reader | null): string {
  const token = loadAuth(storage)?.token
  return typeof token === "string" ? token : ""
}

/** The stored user's name (`username`, else `name`), or empty. */
export function storedUserName(storage?: Reader | null): string {
  const auth = loadAuth(storage)
  for (const field of ["username", "name"]) {
    const value = auth?.[field]
    if (typeof value === "string" && value !== "") return value
  }
  return ""
}
