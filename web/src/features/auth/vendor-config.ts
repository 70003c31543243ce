// Where the vendor's services live. The address comes from, in this order: the page address's
// query parameter "vendor" (remembered in session storage, so it survives the reload after a
// sign-out), the build-time setting VITE_ZENTIL_VENDOR_URL, and the vendor's public host.
// Plain http is accepted only for loopback hosts, so a sign-in never crosses the network
// unencrypted; and the page address may name only a loopback service (a local stand-in), so
// nothing that manages to change the page's address can send a sign-in to another host.

export const DEFAULT_VENDOR_URL = "https://zentil.ai"
export const VENDOR_URL_PARAM = "vendor"
export const VENDOR_URL_SESSION_KEY = "zentil_vendor_url"

/** Shared access value of the Weixin user lookup; the service checks it on every request. */
export const WECHAT_ACCESS_VALUE: string =
  (import.meta.env.VITE_ZENTIL_WECHAT_ACCESS as string | undefined) || "zentil_wechat_users_access_2024"

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"])

/** The origin-and-path form of an acceptable vendor address, without a trailing slash, or null. */
export function normalizeVendorUrl(text: string | null | undefined, loopbackOnly = false): string | null {
  if (!text) return null
  let url: URL
  try {
    url = new URL(text.trim())
  } catch {
    return null
  }
  if (url.username || url.password || url.search || url.hash) return null
  const loopback = LOOPBACK_HOSTS.has(url.hostname)
  if (loopbackOnly && !loopback) return null
  if (url.protocol !== "https:" && !(url.protocol === "http:" && loopback)) return null
  return (url.origin + url.pathname).replace(/\/+$/, "")
}

type VendorSources = {
  search?: string
  session?: Pick<Storage, "getItem" | "setItem"> | null
  buildTime?: string
}

function browserSession(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage
  } catch {
    return null
  }
}

export function resolveVendorUrl(sources: VendorSources = {}): string {
  const search = sources.search ?? (typeof location === "undefined" ? "" : location.search)
  const session = sources.session === undefined ? browserSession() : sources.session
  const buildTime = sources.buildTime ?? (import.meta.env.VITE_ZENTIL_VENDOR_URL as string | undefined)

  const fromQuery = normalizeVendorUrl(new URLSearchParams(search).get(VENDOR_URL_PARAM), true)
  if (fromQuery) {
    try {
      session?.setItem(VENDOR_URL_SESSION_KEY, fromQuery)
    } catch {
      // Without session storage the address holds for this load only.
    }
    return fromQuery
  }
  let remembered: string | null = null
  try {
    remembered = normalizeVendorUrl(session?.getItem(VENDOR_URL_SESSION_KEY), true)
  } catch {
    remembered = null
  }
  return remembered ?? normalizeVendorUrl(buildTime) ?? DEFAULT_VENDOR_URL
}

/** The vendor's service addresses, all under one host. */
export type VendorUrls = {
  vendor: string
  gateway: string
  sms: string
  wechat: string
  providerBaseUrl: string
  terms: string
  privacy: string
}

export function vendorUrls(vendor: string = resolveVendorUrl()): VendorUrls {
  const gateway = vendor + "/newapi"
  return {
    vendor,
    gateway,
    sms: vendor + "/sms-api",
    wechat: vendor + "/wechat-api",
    providerBaseUrl: gateway + "/v1",
    terms: vendor + "/terms.html",
    privacy: vendor + "/privacy.html",
  }
}
