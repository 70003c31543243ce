// The diagram editor of a `.drawio` tab: the draw.io embed page in a frame, the file's XML loaded
// into it, and the file rewritten on each save. Messages are taken only from the editor's frame
// and origin, and posted only to that origin.
import { createResource, createSignal, onCleanup, Show } from "solid-js"
import { writeFile } from "../../bridge/fs"
import { FRAME_ALLOW } from "../previews/blob-iframe"

export const EMPTY_DIAGRAM = '<mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/></root></mxGraphModel>'
export const DEFAULT_EDITOR = "https://embed.diagrams.net/"
const READ_FAILED = "读取文件失败"

/** The editor's address: the shell's setting, else the build's, else the public embed page; http(s) only. */
export function diagramEditorBase(): string {
  const candidates = [
    typeof window !== "undefined" ? (window.__ZENTIL__ as { diagramEditorUrl?: unknown } | undefined)?.diagramEditorUrl : undefined,
    import.meta.env.VITE_DIAGRAM_EDITOR_URL as unknown,
  ]
  for (const value of candidates) {
    if (typeof value !== "string" || !value) continue
    try {
      const url = new URL(value)
      if (url.protocol === "http:" || url.protocol === "https:") return url.href
    } catch {
      // not an address: try the next one
    }
  }
  return DEFAULT_EDITOR
}

export function editorFrameUrl(base: string): string {
  const url = new URL(base)
  for (const [k, v] of [["embed", "1"], ["ui", "atlas"], ["spin", "1"], ["proto", "json"], ["saveAndExit", "0"], ["noExitBtn", "0"]]) url.searchParams.set(k, v)
  return url.href
}

export type EditorMessage = { event: "init" } | { event: "save"; xml: string } | { event: "exit" }

/** A message the page acts on: from the editor's own frame and origin, JSON with a known event. */
export function parseEditorMessage(
  event: { origin: string; source: unknown; data: unknown },
  frame: { origin: string; window: unknown } | undefined,
): EditorMessage | undefined {
  if (!frame || !frame.window || event.source !== frame.window || event.origin !== frame.origin) return undefined
  if (typeof event.data !== "string") return undefined
  let data: unknown
  try {
    data = JSON.parse(event.data)
  } catch {
    return undefined
  }
  if (!data || typeof data !== "object") return undefined
  const record = data as { event?: unknown; xml?: unknown }
  if (record.event === "init" || record.event === "exit") return { event: record.event }
  if (record.event === "save" && typeof record.xml === "string") return { event: "save", xml: record.xml }
  return undefined
}

export interface DrawioProps {
  path: string
  /** Project directory; the file written is this directory + "/" + path. */
  directory: string
  read: (path: string) => Promise<string>
  write?: (absolute: string, bytes: Uint8Array) => Promise<void>
  editorUrl?: string
}

export function DrawioPreview(props: DrawioProps) {
  const [xml, setXml] = createSignal("")
  const [saving, setSaving] = createSignal(false)
  const [editing, setEditing] = createSignal(false)
  const [readError, setReadError] = createSignal("")
  const [content] = createResource(
    () => props.path,
    async (path) => {
      try {
        const text = await props.read(path)
        setReadError("")
        setXml(text)
        return true
      } catch (error) {
        setReadError((error instanceof Error && error.message) || READ_FAILED)
        return false
      }
    },
  )
  const src = () => editorFrameUrl(props.editorUrl ?? diagramEditorBase())
  const origin = () => new URL(src()).origin
  let frame: HTMLIFrameElement | undefined

  const saveFile = async (text: string): Promise<boolean> => {
    try {
      const absolute = `${props.directory}/${props.path}`.replace("//", "/")
      await (props.write ?? ((p, b) => writeFile(p, b)))(absolute, new TextEncoder().encode(text))
      return true
    } catch {
      return false
    }
  }

  const handleMessage = async (event: MessageEvent) => {
    const message = parseEditorMessage(event, frame ? { origin: origin(), window: frame.contentWindow } : undefined)
    if (!message || !frame) return
    if (message.event === "init") {
      frame.contentWindow?.postMessage(JSON.stringify({ action: "load", autosave: 0, xml: xml() || EMPTY_DIAGRAM }), origin())
    } else if (message.event === "save") {
      setSaving(true)
      setXml(message.xml)
      await saveFile(message.xml)
      setSaving(false)
    } else setEditing(false)
  }
  const listener = (e: MessageEvent) => void handleMessage(e)
  window.addEventListener("message", listener)
  onCleanup(() => window.removeEventListener("message", listener))

  const name = () => props.path.split("/").pop() ?? props.path

  return (
    <div data-component="drawio-preview" class="flex h-full min-h-0 flex-col">
      <Show when={!content.loading} fallback={<div class="flex flex-1 items-center justify-center">加载中...</div>}>
        <Show
          when={!readError()}
          fallback={
            <div data-slot="drawio-error" class="p-3" style={{ color: "#b91c1c" }}>
              {readError()}
            </div>
          }
        >
          <div data-slot="drawio-header" class="flex items-center justify-between border-b border-[var(--border-weak-base)] px-3 py-1">
            <span data-slot="drawio-status">{saving() ? "保存中..." : editing() ? "编辑模式" : name()}</span>
            <button type="button" data-action="drawio-edit" class="rounded px-2 text-12-medium" onClick={() => setEditing(!editing())}>
              {editing() ? "退出编辑" : "编辑图表"}
            </button>
          </div>
          {/* the editor keeps its own origin but may not navigate the page or reach it otherwise */}
          <iframe
            ref={frame}
            data-slot="drawio-frame"
            title={name()}
            src={src()}
            sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals"
            allow={FRAME_ALLOW}
            class="min-h-0 w-full flex-1 border-0"
          />
        </Show>
      </Show>
    </div>
  )
}
