// The stored vendor sign-in: reading it at start, writing it after a sign-in.

import { AUTH_STORAGE_KEY, AUTH_VALIDITY_MS, PROVIDER_ID, type AuthRecord } from "./types"

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">

/** A secret as it may appear in the console: its first four characters only. */
export function maskSecret(secret: unknown): string {
  if (typeof secret !== "string" || secret === "") return ""
  return secret.slice(0, 4) + "…"
}

/** A copy fit for the console, with every token or key masked. */
export function forConsole<T>(value: T): T {
  if (!value || typeof value !== "object") return value
  const copy: Record<string, unknown> = { ...(value as Record<string, unknown>) }
  for (const field of ["token", "apiKey", "key"]) if (field in copy) copy[field] = maskSecret(copy[field])
  return copy as T
}

export type StoredAuthCheck =
  | { kind: "absent" }
  | { kind: "unreadable"; error: unknown }
  | { kind: "expired" }
  | { kind: "found"; record: AuthRecord }

/**
 * Reads the stored sign-in. An expired record is removed; text that does not parse is left for
 * the next sign-in to overwrite. A record without a usable sign-in time counts as expired, so it
 * cannot stay valid forever.
 */
export function checkStoredAuth(storage: KeyValueStorage, now: number): StoredAuthCheck {
  const text = storage.getItem(AUTH_STORAGE_KEY)
  if (text === null) return { kind: "absent" }
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch (error) {
    return { kind: "unreadable", error }
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) {
    return { kind: "unreadable", error: new TypeError("stored sign-in is not an object") }
  }
  const record = parsed as AuthRecord
  const loginTime = record.loginTime
  if (typeof loginTime !== "number" || !Number.isFinite(loginTime) || now - loginTime > AUTH_VALIDITY_MS) {
    storage.removeItem(AUTH_STORAGE_KEY)
    return { kind: "expired" }
  }
  return { kind: "found", record }
}

/** The stored record's token when it is one the gate can use. */
export function usableToken(record: AuthRecord | null): string | null {
  return record && typeof record.token === "string" && record.token !== "" ? record.token : null
}

export type SaveAuthInput = {
  username?: string
  token: string
  quota?: number
  usedQuota?: number
}

/** Writes the record of a fresh sign-in; absent fields stay out of the stored text. */
export function saveAuthToLocal(storage: KeyValueStorage, input: SaveAuthInput, now: number): AuthRecord {
  const record: AuthRecord = {
    username: input.username as string,
    token: input.token,
    loginTime: now,
    providerID: PROVIDER_ID,
    quota: input.quota,
    usedQuota: input.usedQuota,
  }
  storage.setItem(AUTH_STORAGE_KEY, JSON.stringify(record))
  return record
}
