// Shapes shared by the sign-in gate, the sign-in page and the start-up code behind them.

export const AUTH_STORAGE_KEY = "zentil_oneapi_auth"
export const PROVIDER_ID = "zentil-backend"
/** A stored sign-in is valid for 720 hours from its sign-in time. */
export const AUTH_VALIDITY_MS = 720 * 60 * 60 * 1000

/** The sign-in as kept in the web view's local storage. */
export type AuthRecord = {
  username: string
  token: string
  loginTime: number
  providerID: string
  quota?: number
  usedQuota?: number
}

/** What the sign-in page hands to the gate, and the gate to the page's root. */
export type SignInResult = {
  providerID: string
  apiKey: string
  config?: { options: { baseURL: string } }
  username?: string
}

export type SignInMethod = "wechat" | "phone" | "account"
export type QrState = "loading" | "ready" | "scanned" | "needBind" | "error"
