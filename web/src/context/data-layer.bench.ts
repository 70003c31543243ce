// Figures for the data layer: loading 1,000 sessions, folding a burst of
// streamed events, and the heap the loaded store holds.
// Run: bench/web-data-layer.sh
import { bench, describe } from "vitest"
import type { EventPayload } from "../client/events"
import { createEmitter } from "./emitter"
import { createEventQueue } from "./event-queue"
import { fakeServer, syncStoreOn } from "./test-support"

const NOW = Date.now()
const sessions = Array.from({ length: 1000 }, (_, i) => ({
  id: `ses_${String(99999 - i).padStart(5, "0")}`,
  directory: "/w",
  title: `Session ${i} about something worth a title`,
  time: { created: NOW - i * 60_000, updated: NOW - i * 60_000 },
}))

function makeStore() {
  const server = fakeServer({ "GET /session": () => sessions })
  const events = createEmitter<EventPayload>()
  const store = syncStoreOn(server, { events })
  const [, setChild] = store.child("/w", { bootstrap: false })
  setChild("limit", 1000)
  return { store, events }
}

function heapMiB() {
  ;(globalThis as { gc?: () => void }).gc?.()
  const node = globalThis as unknown as { process: { memoryUsage(): { heapUsed: number } } }
  return node.process.memoryUsage().heapUsed / 1024 / 1024
}

describe("data layer", () => {
  bench("load 1,000 sessions into a directory store", async () => {
    const { store } = makeStore()
    await store.project.loadSessions("/w")
    store.dispose()
  })

  bench("fold 2,000 streamed events (500 parts × 4 updates) in one flush", async () => {
    const { store, events } = makeStore()
    const queue = createEventQueue({ deliver: (list) => list.forEach((e) => events.emit(e.directory, e.payload)) })
    for (let round = 0; round < 4; round++)
      for (let p = 0; p < 500; p++)
        queue.push({
          directory: "/w",
          payload: {
            type: "message.part.updated",
            properties: { part: { id: `prt_${String(p).padStart(4, "0")}`, messageID: `msg_${p % 20}`, type: "text", text: "x".repeat(round * 50) } },
          },
        })
    queue.flush()
    store.dispose()
  })
})

const before = heapMiB()
const held = Array.from({ length: 5 }, () => makeStore())
await Promise.all(held.map(({ store }) => store.project.loadSessions("/w")))
console.log(`heap per store with 1,000 sessions: ${((heapMiB() - before) / held.length).toFixed(2)} MiB`)
