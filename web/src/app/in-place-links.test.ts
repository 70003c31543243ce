import { describe, expect, it } from "vitest"
import { inPlaceTarget } from "./in-place-links"

const APP = { protocol: "zentil-ui:", host: "localhost", pathname: "/ZGly/session/a", search: "" }

// The target as a document listener sees it while the click is dispatched.
function clickOn(href: string, attrs: Record<string, string> = {}, init: MouseEventInit = {}, place = APP) {
  const a = document.createElement("a")
  a.href = href
  for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v)
  const inner = document.createElement("span")
  a.append(inner)
  document.body.append(a)
  let target: string | null = "unseen"
  const listen = (e: MouseEvent) => (target = inPlaceTarget(e, place))
  document.addEventListener("click", listen)
  inner.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }))
  document.removeEventListener("click", listen)
  a.remove()
  return target
}

describe("in-app links on the custom scheme", () => {
  it.each([
    ["a session of the page's own origin", "zentil-ui://localhost/ZGly/session/b", {}, {}, "/ZGly/session/b"],
    ["a path with query and hash", "zentil-ui://localhost/ZGly/session?x=1#m", {}, {}, "/ZGly/session?x=1#m"],
    ["another host", "zentil-ui://other/ZGly", {}, {}, null],
    ["another scheme", "https://localhost/ZGly", {}, {}, null],
    ["a new-tab target", "zentil-ui://localhost/ZGly", { target: "_blank" }, {}, null],
    ["an external rel", "zentil-ui://localhost/ZGly", { rel: "external" }, {}, null],
    ["a download", "zentil-ui://localhost/ZGly", { download: "" }, {}, null],
    ["a ctrl-click", "zentil-ui://localhost/ZGly", {}, { ctrlKey: true }, null],
    ["a middle click", "zentil-ui://localhost/ZGly", {}, { button: 1 }, null],
    ["a jump inside the current page", "zentil-ui://localhost/ZGly/session/a#message-1", {}, {}, null],
  ])("%s", (_name, href, attrs, init, expected) => {
    expect(clickOn(href, attrs, init)).toBe(expected)
  })

  it("leaves http pages to the router", () => {
    expect(clickOn("http://localhost/x", {}, {}, { protocol: "http:", host: "localhost", pathname: "/", search: "" })).toBeNull()
  })

  it("leaves a click another handler already took", () => {
    const a = document.createElement("a")
    a.href = "zentil-ui://localhost/ZGly"
    document.body.append(a)
    let seen: string | null = "unseen"
    a.addEventListener("click", (e) => e.preventDefault())
    const listen = (e: MouseEvent) => (seen = inPlaceTarget(e, APP))
    document.addEventListener("click", listen)
    a.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }))
    document.removeEventListener("click", listen)
    a.remove()
    expect(seen).toBeNull()
  })
})
