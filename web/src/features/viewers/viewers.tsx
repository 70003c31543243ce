// Code and Diff: the diff renderer drawing into its own element, re-rendered when inputs change,
// following the document's colour scheme, reporting when lines are on screen.
import { File as CodeFile, FileDiff } from "@pierre/diffs"
import { createEffect, createSignal, onCleanup, splitProps, type JSX } from "solid-js"
import { checksum } from "../../context/persist"
import { createDefaultOptions, ensureTheme, HOST_STYLE, lineCount } from "./options"

export interface FileInput {
  name: string
  contents?: string
  cacheKey?: string
}

type Styled = { class?: string; classList?: Record<string, boolean | undefined> }

function followScheme(host: HTMLElement) {
  const apply = () => {
    const scheme = document.documentElement.dataset.colorScheme ?? document.documentElement.getAttribute("data-theme-scheme")
    const container = host.querySelector("diffs-container") ?? host.firstElementChild
    if (!(container instanceof HTMLElement)) return
    if (scheme === "dark" || scheme === "light") container.dataset.colorScheme = scheme
    else delete container.dataset.colorScheme
  }
  const observer = new MutationObserver(apply)
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-color-scheme", "data-theme-scheme"] })
  return { apply, stop: () => observer.disconnect() }
}

function whenRendered(host: HTMLElement, enough: (lines: number) => boolean, done: () => void): () => void {
  let stopped = false
  let observer: MutationObserver | undefined
  const count = () => {
    const root = (host.querySelector("diffs-container") as HTMLElement | null)?.shadowRoot ?? host
    return root.querySelectorAll("[data-line]").length
  }
  const check = () => {
    if (stopped || !enough(count())) return
    observer?.disconnect()
    requestAnimationFrame(() => requestAnimationFrame(() => !stopped && done()))
    stopped = true
  }
  if (typeof MutationObserver === "undefined") {
    if (count() > 0) done()
    return () => {}
  }
  observer = new MutationObserver(check)
  observer.observe(host, { subtree: true, childList: true })
  const shadow = (host.querySelector("diffs-container") as HTMLElement | null)?.shadowRoot
  if (shadow) observer.observe(shadow, { subtree: true, childList: true })
  check()
  return () => {
    stopped = true
    observer?.disconnect()
  }
}

/** A renderer failure leaves the plain text in place of the view. */
function safeRender(host: HTMLElement, text: string, render: () => unknown): boolean {
  try {
    render()
    return true
  } catch (error) {
    console.warn("Viewer could not render:", error)
    const pre = document.createElement("pre")
    pre.dataset.slot = "viewer-fallback"
    pre.textContent = text
    host.replaceChildren(pre)
    return false
  }
}

export function Diff(
  props: Styled & {
    before: FileInput
    after: FileInput
    diffStyle?: "unified" | "split"
    onRendered?: () => void
    options?: Record<string, unknown>
  },
) {
  const [own] = splitProps(props, ["before", "after", "diffStyle", "onRendered", "options", "class", "classList"])
  const [element, setElement] = createSignal<HTMLDivElement>()
  createEffect(() => {
    const host = element()
    if (!host) return
    ensureTheme()
    const narrow = typeof window !== "undefined" && window.innerWidth <= 640
    const instance = new FileDiff({ ...createDefaultOptions(own.diffStyle), disableLineNumbers: narrow, ...own.options } as never)
    host.replaceChildren()
    const before = own.before.contents ?? ""
    const after = own.after.contents ?? ""
    if (!safeRender(host, after, () => instance.render({
      oldFile: { name: own.before.name, contents: before, cacheKey: checksum(before) },
      newFile: { name: own.after.name, contents: after, cacheKey: checksum(after) },
      containerWrapper: host,
    } as never))) return
    const scheme = followScheme(host)
    scheme.apply()
    const stopWatch = whenRendered(host, (n) => n > 0, () => own.onRendered?.())
    onCleanup(() => {
      stopWatch()
      scheme.stop()
      instance.cleanUp()
    })
  })
  return <div ref={setElement} data-component="diff" class={own.class} classList={own.classList} style={HOST_STYLE as JSX.CSSProperties} />
}

export function Code(props: Styled & { file: FileInput; overflow?: "wrap" | "scroll"; onRendered?: () => void }) {
  const [element, setElement] = createSignal<HTMLDivElement>()
  createEffect(() => {
    const host = element()
    if (!host) return
    ensureTheme()
    const instance = new CodeFile({ ...createDefaultOptions("unified"), overflow: props.overflow ?? "wrap" } as never)
    host.replaceChildren()
    const contents = props.file.contents ?? ""
    if (!safeRender(host, contents, () => instance.render({ file: { name: props.file.name, contents, cacheKey: props.file.cacheKey ?? checksum(contents) }, containerWrapper: host } as never)))
      return
    const scheme = followScheme(host)
    scheme.apply()
    const lines = lineCount(contents)
    const stopWatch = whenRendered(host, (n) => n >= lines, () => props.onRendered?.())
    onCleanup(() => {
      stopWatch()
      scheme.stop()
      instance.cleanUp()
    })
  })
  return <div ref={setElement} data-component="code" class={props.class} classList={props.classList} style={HOST_STYLE as JSX.CSSProperties} />
}
