import { onCleanup, onMount } from "solid-js"
import { invoke } from "../../bridge/invoke"
import { listen } from "../../bridge/ipc"

// "zentil://open-project?directory=<URL-encoded path>" links, from the program's first start
// and from later starts that the running instance receives. They wait in a page-wide queue
// until the application frame exists and drains it.

export const DEEP_LINK_EVENT = "agentry:deep-link"
export type DeepLinkEventDetail = { urls: string[] }

type AgentryGlobal = { deepLinks?: string[] }

function queue(): string[] {
  const global = window as unknown as { __AGENTRY__?: AgentryGlobal }
  global.__AGENTRY__ ??= {}
  return (global.__AGENTRY__.deepLinks ??= [])
}

/** Queues the links and tells the page about them. */
export function emitDeepLinks(urls: string[]) {
  if (urls.length === 0) return
  queue().push(...urls)
  window.dispatchEvent(new CustomEvent<DeepLinkEventDetail>(DEEP_LINK_EVENT, { detail: { urls } }))
}

const linkList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []

let listening = false

/** Passes the start-up links and every later one to `emitDeepLinks`. Failures are ignored. */
export async function listenForDeepLinks() {
  if (listening) return
  listening = true
  try {
    emitDeepLinks(linkList(await invoke("plugin:deep-link|get_current")))
  } catch {
    // no start-up links
  }
  try {
    await listen<unknown>("deep-link://new-url", (event) => emitDeepLinks(linkList(event.payload)))
  } catch {
    // later links cannot arrive; the start-up ones are queued
  }
}

/** The project directory an open-project link names, or undefined for any other text. */
export function parseDeepLink(url: string): string | undefined {
  if (!url.startsWith("zentil://")) return undefined
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    return undefined
  }
  if (parsed.host !== "open-project") return undefined
  return queryValue(parsed.search, "directory") || undefined
}

// Form-style query decoding that refuses broken percent escapes instead of turning them into
// replacement characters: a directory must come through exactly or not at all.
function queryValue(search: string, name: string): string | undefined {
  const decode = (text: string) => decodeURIComponent(text.replace(/\+/g, " "))
  for (const pair of search.replace(/^\?/, "").split("&")) {
    const at = pair.indexOf("=")
    const [key, value] = at < 0 ? [pair, ""] : [pair.slice(0, at), pair.slice(at + 1)]
    let decodedKey: string
    try {
      decodedKey = decode(key)
    } catch {
      continue
    }
    if (decodedKey !== name) continue
    try {
      return decode(value)
    } catch {
      return undefined
    }
  }
  return undefined
}

export function isLocalServer(serverUrl: string | null | undefined): boolean {
  if (!serverUrl) return false
  try {
    const host = new URL(serverUrl).hostname
    return host === "localhost" || host === "127.0.0.1"
  } catch {
    return false
  }
}

export type DeepLinkTarget = {
  /** The active agent server's address; links only open projects on this machine's server. */
  serverUrl: string | null | undefined
  openProject: (directory: string) => void
}

/** Opens the project of each open-project link while the active server is local. */
export function handleDeepLinks(urls: string[], target: DeepLinkTarget) {
  if (!isLocalServer(target.serverUrl)) return
  for (const url of urls) {
    const directory = parseDeepLink(url)
    if (directory) target.openProject(directory)
  }
}

/** Empties the queue and hands its links over; nothing happens while it is empty. */
export function drainDeepLinks(handle: (urls: string[]) => void) {
  const pending = queue()
  if (pending.length === 0) return
  const urls = pending.splice(0)
  handle(urls)
}

/**
 * For the application frame: handles the links queued before it mounted, then each new one
 * while it stays mounted. New links are taken through the queue too, so a link is handled once
 * and never again when the frame mounts anew (a switch of the active server rebuilds it).
 */
export function useDeepLinks(handle: (urls: string[]) => void) {
  onMount(() => {
    drainDeepLinks(handle)
    const onLinks = () => drainDeepLinks(handle)
    window.addEventListener(DEEP_LINK_EVENT, onLinks)
    onCleanup(() => window.removeEventListener(DEEP_LINK_EVENT, onLinks))
  })
}

/** Tests only: an empty queue and a listener that may be set up again. */
export function resetDeepLinksForTests() {
  queue().splice(0)
  listening = false
}
