// The event stream applied to the synced store: server-wide events to the top store, a
// directory's events to its child store (only while it exists), and the follow-ups an event
// asks for (a refresh, a reload, the language servers, the remembered branch).
import { produce, type SetStoreFunction } from "solid-js/store"
import type { AgentryClient } from "../client/sdk"
import type { EventPayload } from "../client/events"
import type { Emitter } from "./emitter"
import { applyDirectoryEvent, applyGlobalEvent, mergeFetchedParts } from "./global-sync-events"
import { unwrap } from "./global-sync-loading"
import { WORKSPACE_KEYS } from "./global-sync-persist"
import type { ChildPair, GlobalState } from "./global-sync-types"
import type { PersistTargets } from "./record-store"

export function listenToEvents(ctx: {
  events: Emitter<EventPayload>
  set: SetStoreFunction<GlobalState>
  child: (directory: string) => ChildPair | undefined
  sdkFor: (directory: string) => AgentryClient
  persist: PersistTargets
  projectUpdated: () => void
  requestRefresh: () => void
  requestReload: (directory: string) => void
  log: (message: string, error?: unknown) => void
  now: () => number
  /** Sees every event too, so loads in flight can apply it again over their replies. */
  note: (name: string, payload: EventPayload) => void
}): () => void {
  // Messages whose parts are being fetched after a gap in streamed text, one fetch each; one
  // asked for again meanwhile is fetched once more when that one is done (the reply may predate
  // what was asked for).
  const fetching = new Set<string>()
  const again = new Set<string>()
  const fetchParts = (name: string, setChild: ChildPair[1], sessionID: string, messageID: string) => {
    const key = `${name}\n${messageID}`
    if (fetching.has(key)) {
      again.add(key)
      return
    }
    fetching.add(key)
    ctx
      .sdkFor(name)
      .session.message({ sessionID, messageID })
      .then((r) => {
        const parts = unwrap(r)?.parts
        if (parts) setChild(produce((draft) => mergeFetchedParts(draft, messageID, parts)))
      })
      .catch((error) => ctx.log("Failed to load message parts", error))
      .finally(() => {
        fetching.delete(key)
        if (again.delete(key)) fetchParts(name, setChild, sessionID, messageID)
      })
  }
  return ctx.events.listen((name, payload) => {
    ctx.note(name, payload)
    if (name === "global") {
      let effect: ReturnType<typeof applyGlobalEvent>
      ctx.set(produce((draft) => void (effect = applyGlobalEvent(draft, payload))))
      if (payload.type === "project.updated") ctx.projectUpdated()
      if (effect === "refresh") ctx.requestRefresh()
      return
    }
    const pair = ctx.child(name)
    if (!pair) return
    const [, setChild] = pair
    let effect: ReturnType<typeof applyDirectoryEvent>
    setChild(produce((draft) => void (effect = applyDirectoryEvent(draft, payload, ctx.now()))))
    if (!effect) return
    switch (effect.kind) {
      case "bootstrap":
        ctx.requestReload(name)
        break
      case "lsp":
        ctx
          .sdkFor(name)
          .lsp.status()
          .then((r) => setChild("lsp", unwrap(r) ?? []))
          .catch((error) => ctx.log("Failed to load language servers", error))
        break
      case "part":
        if (effect.sessionID) fetchParts(name, setChild, effect.sessionID, effect.messageID)
        break
      case "vcs":
        ctx.persist.workspace(name).set(WORKSPACE_KEYS.vcs[0], { value: effect.branch })
        break
    }
  })
}
