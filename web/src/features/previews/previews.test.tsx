import { describe, expect, it, vi } from "vitest"
import JSZip from "jszip"
import { render } from "@solidjs/testing-library"
import { ArchiveTooLargeError, assertArchiveSize } from "./archive-guard"
import { BlobIframe, FRAME_ALLOW } from "./blob-iframe"
import { chooseViewer, svgSource } from "./choose"
import { frameDocument, FRAME_POLICY } from "./frame-document"
import { makeDocx, makePptx, withDeclaredSize } from "./fixtures"
import { readFileBytes } from "./read-bytes"
import { wordMarkup } from "./word-markup"
import { decodeXmlText, escapeHtml, extractSlides, slideCard, slideEntries, slidesDocument } from "./slides"

const loaded = (content: Record<string, unknown>) => ({ loaded: true, content: { type: "text", content: "", ...content } })

describe("viewer choice", () => {
  it.each([
    ["a.png", loaded({ encoding: "base64", mimeType: "image/png" }), "image"],
    ["a.svg", loaded({ mimeType: "image/svg+xml" }), "svg"],
    ["a.svg", loaded({ encoding: "base64", mimeType: "image/svg+xml" }), "svg"],
    ["r.docx", loaded({ type: "binary" }), "word"],
    ["r.doc", loaded({ type: "binary" }), "word"],
    ["REPORT.DOCX", loaded({ type: "binary" }), "binary"],
    ["s.xlsx", loaded({ type: "binary" }), "excel"],
    ["s.pptx", loaded({ type: "binary" }), "ppt"],
    ["p.pdf", loaded({ type: "binary" }), "pdf"],
    ["d.drawio", loaded({}), "diagram"],
    ["d.drawio.xml", loaded({}), "diagram"],
    ["a.zip", loaded({ type: "binary" }), "binary"],
    ["a.ts", loaded({}), "text"],
    ["a.png", loaded({ mimeType: "image/png" }), "text"],
    ["a.ts", { loaded: false, error: "boom" }, "error"],
    ["a.ts", { loaded: false }, "loading"],
    ["a.ts", undefined, "loading"],
  ] as const)("%s %j → %s", (path, record, kind) => {
    expect(chooseViewer(path, record as never)).toBe(kind)
  })

  it("decodes SVG source and builds its picture address", () => {
    const b64 = btoa("<svg/>")
    expect(svgSource({ content: b64, encoding: "base64" })).toEqual({ text: "<svg/>", src: `data:image/svg+xml;base64,${b64}`, invalid: false })
    expect(svgSource({ content: "<svg a='#'/>" }).src).toBe("data:image/svg+xml;charset=utf-8,%3Csvg%20a%3D'%23'%2F%3E")
    expect(svgSource({ content: "***", encoding: "base64" })).toMatchObject({ text: "", invalid: true })
  })
})

describe("slides", () => {
  it("lists slide entries in numeric order, ignoring other parts", () => {
    expect(slideEntries(["ppt/slides/slide10.xml", "ppt/slides/slide2.xml", "ppt/slides/_rels/slide1.xml.rels", "ppt/slides/slide1.xml", "ppt/slideLayouts/slideLayout1.xml"])).toEqual([
      "ppt/slides/slide1.xml",
      "ppt/slides/slide2.xml",
      "ppt/slides/slide10.xml",
    ])
  })

  it.each([
    ["R&amp;D", "R&D"],
    ["&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '"],
    ["&#65;&#x42;", "AB"],
    ["&#0;&#xD800;&nope;", "&#0;&#xD800;&nope;"],
  ])("decodes XML text %s", (xml, text) => {
    expect(decodeXmlText(xml)).toBe(text)
  })

  it("escapes run text so markup in a slide stays text", () => {
    expect(escapeHtml(`<img src=x onerror="alert(1)">&`)).toBe("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;")
    expect(slideCard(0, ["<script>x</script>"])).toBe(
      '<div class="slide-card"><div class="slide-num">1</div><div class="slide-body"><div class="slide-title">&lt;script&gt;x&lt;/script&gt;</div><div class="slide-empty">(empty slide)</div></div></div>',
    )
  })

  it("reads a presentation: numeric order, title and lines, empty runs dropped", async () => {
    const zip = await JSZip.loadAsync(await makePptx({ 10: ["Ten"], 2: ["Two", "R&D", "  "], 1: ["One", "a", "b"] }))
    const slides = await extractSlides(zip)
    expect(slides).toEqual([["One", "a", "b"], ["Two", "R&D"], ["Ten"]])
    const html = slidesDocument(slides)
    expect(html).toContain('<div class="slide-count">3 slides</div>')
    expect(html).toContain('<div class="slide-text">R&amp;D</div>')
    expect(html.indexOf(">One<")).toBeLessThan(html.indexOf(">Two<"))
    expect(html.indexOf(">Two<")).toBeLessThan(html.indexOf(">Ten<"))
  })
})

describe("archive guard", () => {
  it("passes a small archive and a file that is no archive", async () => {
    await expect(assertArchiveSize(await makeDocx(["hello"]))).resolves.toBeUndefined()
    await expect(assertArchiveSize(new TextEncoder().encode("not a zip"))).resolves.toBeUndefined()
  })

  it("refuses an archive declaring more than 200 MB expanded", async () => {
    const bomb = withDeclaredSize(await makeDocx(["a", "b"]), 150 * 1024 * 1024)
    await expect(assertArchiveSize(bomb)).rejects.toBeInstanceOf(ArchiveTooLargeError)
  })
})

describe("frame documents", () => {
  it("puts the policy first in the head and the selection script before </body>", () => {
    const doc = frameDocument("<html><head><title>x</title></head><body><p>a</p></BODY></html>", "<script>S</script>")
    expect(doc).toBe(
      `<html><head><meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}"><title>x</title></head><body><p>a</p><script>S</script></BODY></html>`,
    )
    expect(frameDocument("<p>a</p>", "<script>S</script>")).toMatch(/^<meta [^>]+><p>a<\/p><script>S<\/script>$/)
    expect(FRAME_POLICY).toContain("default-src 'none'")
  })

  it("sandboxes the frame without the page's origin and hears only its own frame", async () => {
    const onSelect = vi.fn()
    const onClear = vi.fn()
    const revoke = vi.fn()
    Object.assign(URL, { createObjectURL: vi.fn(() => "blob:frame-1"), revokeObjectURL: revoke })
    const { container, unmount } = render(() => <BlobIframe html="<p>x</p>" onTextSelect={onSelect} onTextClear={onClear} />)
    const frame = container.querySelector("iframe")!
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts")
    expect(frame.getAttribute("allow")).toBe(FRAME_ALLOW)
    expect(FRAME_ALLOW).toContain("microphone 'none'")
    const select = { type: "blob-iframe-select", text: "hello", rect: { top: 1, bottom: 2, left: 3, right: 4 } }
    window.dispatchEvent(new MessageEvent("message", { data: select, source: window }))
    window.dispatchEvent(new MessageEvent("message", { data: { type: "blob-iframe-clear" }, source: null }))
    expect(onSelect).not.toHaveBeenCalled()
    expect(onClear).not.toHaveBeenCalled()
    window.dispatchEvent(new MessageEvent("message", { data: select, source: frame.contentWindow }))
    window.dispatchEvent(new MessageEvent("message", { data: { type: "blob-iframe-clear" }, source: frame.contentWindow }))
    expect(onSelect).toHaveBeenCalledWith("hello", expect.objectContaining({ top: 1, left: 3 }))
    expect(onClear).toHaveBeenCalledOnce()
    expect(frame.getAttribute("src")).toBe("blob:frame-1")
    unmount()
    expect(revoke).toHaveBeenCalledWith("blob:frame-1")
  })
})

describe("Word markup", () => {
  it("draws list bullets with characters every font has, not the Symbol font's private ones", async () => {
    const html = await wordMarkup(await makeDocx(["Plan", "first point", "\tdetail", "second point"], { bullets: true }))
    const host = document.createElement("div")
    host.innerHTML = html
    const items = [...host.querySelectorAll("p")].filter((p) => /num/.test(p.className))
    expect(items.map((p) => p.textContent)).toEqual(["first point", "detail", "second point"])
    const css = [...host.querySelectorAll("style")].map((s) => s.textContent).join("\n")
    expect(css).toMatch(/:before\s*\{[^}]*content:\s*"\u2022/)
    expect(css).toMatch(/:before\s*\{[^}]*content:\s*"\u25AA/)
    expect(css).not.toMatch(/[\uF000-\uF0FF]/)
  })
})

describe("raw bytes", () => {
  const server = (status: number, body: string | Uint8Array) =>
    vi.fn(async (_url: string, _init?: RequestInit) => new Response(body as BodyInit, { status }))

  it("reads the local disk first and falls back to the server with the directory header", async () => {
    const local = vi.fn(async () => new Uint8Array([1]))
    expect(await readFileBytes("a b.docx", "/p", server(200, "x") as never, "http://s/", { readLocal: local })).toEqual(new Uint8Array([1]))
    expect(local).toHaveBeenCalledWith("/p/a b.docx")
    const fetchFn = server(200, new Uint8Array([7, 8]))
    const bytes = await readFileBytes("a b.docx", "/pé", fetchFn as never, "http://s/", { readLocal: async () => Promise.reject(new Error("denied")) })
    expect(bytes).toEqual(new Uint8Array([7, 8]))
    expect(fetchFn.mock.calls[0][0]).toBe("http://s/file/raw?path=a%20b.docx")
    expect(new Headers(fetchFn.mock.calls[0][1]?.headers).get("x-agentry-directory")).toBe("%2Fp%C3%A9")
  })

  it("fails with the status and the start of the body", async () => {
    await expect(readFileBytes("gone.pdf", "/p", server(404, "missing " + "x".repeat(400)) as never, "http://s")).rejects.toThrow(
      new RegExp(`^HTTP 404: missing x{292}$`),
    )
  })
})
