import { afterEach, expect, it } from "vitest"
import { addMemoryStore, createStandIn } from "./standin"
import { Store } from "./store"

afterEach(() => {
  delete window.__ZENTIL_IPC__
})

it("reads what was set, tells absent from null, and reuses the handle of a file", async () => {
  const ipc = createStandIn()
  const files = addMemoryStore(ipc)
  ipc.install()
  const store = await Store.load("agentry.global.dat", { defaults: { layout: "{}" } })
  expect(await store.get("layout")).toBe("{}")
  expect(await store.get("missing")).toBeUndefined()
  await store.set("nothing", null)
  expect(await store.get("nothing")).toBeNull()
  expect(await store.delete("nothing")).toBe(true)
  expect(await store.keys()).toEqual(["layout"])
  expect((await Store.get("agentry.global.dat"))?.rid).toBe(store.rid)
  expect(await Store.get("other.dat")).toBeNull()
  expect(files.get("agentry.global.dat")?.get("layout")).toBe("{}")
})
