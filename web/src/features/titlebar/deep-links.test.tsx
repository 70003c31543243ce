import { cleanup, render } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import {
  DEEP_LINK_EVENT,
  drainDeepLinks,
  emitDeepLinks,
  handleDeepLinks,
  listenForDeepLinks,
  parseDeepLink,
  resetDeepLinksForTests,
  useDeepLinks,
} from "./deep-links"
import { installFakeBridge, removeFakeBridge, settle } from "./fake-bridge"

const queued = () => (window as unknown as { __AGENTRY__: { deepLinks: string[] } }).__AGENTRY__.deepLinks
const link = (directory: string) => `zentil://open-project?directory=${encodeURIComponent(directory)}`

beforeEach(() => resetDeepLinksForTests())
afterEach(() => {
  cleanup()
  removeFakeBridge()
})

describe("parseDeepLink", () => {
  it.each([
    [link("/home/ann/proj"), "/home/ann/proj"],
    [link("C:\\Users\\Ann\\项目 a+b&c"), "C:\\Users\\Ann\\项目 a+b&c"],
    ["zentil://open-project/?directory=%2Ftmp&x=1", "/tmp"],
    ["zentil://open-project", undefined],
    ["zentil://open-project?directory=", undefined],
    ["zentil://open-project?dir=%2Ftmp", undefined],
    ["zentil://open-session?directory=%2Ftmp", undefined],
    ["https://open-project?directory=%2Ftmp", undefined],
    ["other://open-project?directory=%2Ftmp", undefined],
    ["zentil://open-project?directory=%E0%A4%A", undefined],
    ["zentil://open-project?x=%E0&directory=%2Ftmp%20a", "/tmp a"],
    ["not a url", undefined],
  ])("%s", (url, directory) => {
    expect(parseDeepLink(url)).toBe(directory)
  })
})

describe("handleDeepLinks", () => {
  const links = [link("/a"), "zentil://open-project", "zentil://elsewhere?directory=%2Fx", link("/b")]
  it.each([
    ["http://localhost:4096", ["/a", "/b"]],
    ["http://127.0.0.1:4096/", ["/a", "/b"]],
    ["https://agents.example.com", []],
    ["http://192.168.1.4:4096", []],
    [null, []],
    ["not a url", []],
  ])("server %s opens %j", (serverUrl, opened) => {
    const openProject = vi.fn()
    handleDeepLinks(links, { serverUrl, openProject })
    expect(openProject.mock.calls.map((call) => call[0])).toEqual(opened)
  })
})

describe("queue", () => {
  it("queues emitted links, announces each batch and empties only on drain", () => {
    const seen: string[][] = []
    const onLinks = (event: Event) => seen.push((event as CustomEvent<{ urls: string[] }>).detail.urls)
    window.addEventListener(DEEP_LINK_EVENT, onLinks)
    emitDeepLinks([])
    emitDeepLinks(["zentil://a"])
    emitDeepLinks(["zentil://b", "zentil://c"])
    window.removeEventListener(DEEP_LINK_EVENT, onLinks)

    expect(seen).toEqual([["zentil://a"], ["zentil://b", "zentil://c"]])
    expect(queued()).toEqual(["zentil://a", "zentil://b", "zentil://c"])
    const handle = vi.fn()
    drainDeepLinks(handle)
    drainDeepLinks(handle)
    expect(handle.mock.calls).toEqual([[["zentil://a", "zentil://b", "zentil://c"]]])
    expect(queued()).toEqual([])
  })

  it("takes the start-up links and later ones from the native side", async () => {
    const bridge = installFakeBridge({ "plugin:deep-link|get_current": () => [link("/first")] })
    await listenForDeepLinks()
    bridge.emit("deep-link://new-url", [link("/second")])
    bridge.emit("deep-link://new-url", null)
    expect(queued()).toEqual([link("/first"), link("/second")])
  })

  it("still listens when there is no start-up link or reading it fails", async () => {
    const bridge = installFakeBridge({
      "plugin:deep-link|get_current": () => {
        throw "no link"
      },
    })
    await listenForDeepLinks()
    bridge.emit("deep-link://new-url", [link("/later")])
    expect(queued()).toEqual([link("/later")])
  })

  it("survives a page without the desktop bridge", async () => {
    await expect(listenForDeepLinks()).resolves.toBeUndefined()
    expect(queued()).toEqual([])
  })
})

describe("useDeepLinks in the application frame", () => {
  function mountFrame(handle: (urls: string[]) => void) {
    const Frame = () => {
      useDeepLinks(handle)
      return <div />
    }
    return render(() => <Frame />)
  }

  it("handles links from before the mount, then each new one once, and stops on unmount", async () => {
    const bridge = installFakeBridge({ "plugin:deep-link|get_current": () => [link("/started-with")] })
    await listenForDeepLinks()
    const handle = vi.fn()
    const frame = mountFrame(handle)
    expect(handle.mock.calls).toEqual([[[link("/started-with")]]])

    bridge.emit("deep-link://new-url", [link("/second-start")])
    expect(handle.mock.calls.at(-1)).toEqual([[link("/second-start")]])
    frame.unmount()

    // a frame built anew (another server became active) does not replay handled links
    const again = vi.fn()
    mountFrame(again).unmount()
    expect(again).not.toHaveBeenCalled()

    emitDeepLinks([link("/while-unmounted")])
    expect(handle).toHaveBeenCalledTimes(2)
    expect(queued()).toEqual([link("/while-unmounted")])
  })

  it("opens a project from a start-up link once the frame mounts with a local server", () => {
    emitDeepLinks([link("/home/ann/proj")])
    const openProject = vi.fn()
    mountFrame((urls) => handleDeepLinks(urls, { serverUrl: "http://127.0.0.1:4096", openProject }))
    expect(openProject.mock.calls).toEqual([["/home/ann/proj"]])
  })
})

describe("start-up", () => {
  it("queues nothing when no link is pending", async () => {
    installFakeBridge({ "plugin:deep-link|get_current": () => null })
    await listenForDeepLinks()
    await settle()
    expect(queued()).toEqual([])
  })
})
