// Word, Excel, PowerPoint and PDF files rendered inside the page. Each viewer reads the raw bytes
// when mounted (and again when the file changes on disk), shows its loading text meanwhile and
// the error's text on failure. Libraries load only when such a file is opened.
import { createEffect, createResource, createSignal, For, Match, on, onCleanup, Show, Switch, type JSX } from "solid-js"
import { assertArchiveSize } from "./archive-guard"
import { BlobIframe, FRAME_ALLOW } from "./blob-iframe"
import { SHEET_STYLE, wordDocument } from "./frame-document"
import { usePreviewEnv } from "./preview-env"
import { extractSlides, slidesDocument } from "./slides"
import { wordMarkup } from "./word-markup"

const FRAME_STYLE: JSX.CSSProperties = { height: "80vh", "min-height": "500px" }
/** Spreadsheets are parsed inside their frame; larger files are not handed over at all. */
export const MAX_SHEET_BYTES = 30 * 1024 * 1024
/** Rows read per sheet; the rest of a huge sheet is not rendered. */
export const MAX_SHEET_ROWS = 5000
export const WORD_POLL_MS = 3000

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error))

/**
 * The file's bytes turned into what the viewer shows, read again when the file changes. One
 * resource from read to result, so a failed read is this viewer's error and nothing else's.
 */
function createDocument<T>(path: () => string, make: (bytes: Uint8Array) => Promise<T>, extra: () => number = () => 0) {
  const env = usePreviewEnv()
  const [doc] = createResource(
    () => ({ path: path(), revision: env.revision(path()) + extra() }),
    async ({ path }) => make(await env.readBytes(path)),
  )
  return doc
}

function Status(props: { kind: string; text: string }) {
  return (
    <div data-slot="preview-status" data-status={props.kind} class="p-6 text-14-regular text-text-weak">
      {props.text}
    </div>
  )
}

function Viewer<T>(props: {
  name: string
  value: { loading: boolean; error?: unknown; latest?: T; (): T | undefined }
  loadingText: string
  children: (value: T) => JSX.Element
}) {
  return (
    <div data-component="document-preview" data-preview={props.name} class="h-full">
      <Switch>
        <Match when={props.value.error}>
          <Status kind="error" text={messageOf(props.value.error)} />
        </Match>
        <Match when={props.value.latest === undefined}>
          <Status kind="loading" text={props.loadingText} />
        </Match>
        <Match when={props.value.latest !== undefined}>{props.children(props.value.latest as T)}</Match>
      </Switch>
    </div>
  )
}

// ---- Word ----

export function WordPreview(props: { path: string }) {
  const env = usePreviewEnv()
  // Polls the file's time: a later time than the last seen renders again; the first only records it.
  const [changed, setChanged] = createSignal(0)
  let seen: number | undefined
  let polling = false
  const timer = setInterval(async () => {
    if (!env.modifiedAt || polling) return
    polling = true
    try {
      const time = await env.modifiedAt(props.path)
      if (time !== undefined && seen !== undefined && time > seen) setChanged((n) => n + 1)
      if (time !== undefined) seen = Math.max(seen ?? 0, time)
    } catch {
      // the next tick tries again
    } finally {
      polling = false
    }
  }, WORD_POLL_MS)
  onCleanup(() => clearInterval(timer))

  const html = createDocument(
    () => props.path,
    async (data) => {
      if (data.byteLength === 0) return ""
      await assertArchiveSize(data)
      return wordDocument(await wordMarkup(data))
    },
    changed,
  )
  return (
    <Viewer name="word" value={html} loadingText={env.t("common.loading")}>
      {(doc) => (
        <Show when={doc} fallback={<Status kind="empty" text={env.t("word.preview.empty")} />}>
          <BlobIframe html={doc} style={FRAME_STYLE} title={props.path} documentPath={props.path} />
        </Show>
      )}
    </Viewer>
  )
}

// ---- Excel ----

const SHEET_SCRIPT = `<script>(function(){
var frameHtml={};var book;
function post(m){parent.postMessage(m,"*")}
function show(i){var n=book.SheetNames[i];document.getElementById("sheet").innerHTML=n===undefined?"":XLSX.utils.sheet_to_html(book.Sheets[n],{header:"",footer:""})}
window.addEventListener("message",function(e){
if(e.source!==parent||!e.data)return;
try{
if(e.data.type==="sheet-data"){book=XLSX.read(new Uint8Array(e.data.bytes),{type:"array",sheetRows:e.data.rows,cellFormula:false,cellHTML:false,bookVBA:false});post({type:"sheet-names",names:book.SheetNames});if(book.SheetNames.length)show(0)}
else if(e.data.type==="sheet-show"&&book)show(e.data.index)
}catch(err){post({type:"sheet-error",message:String(err&&err.message||err)})}
});
post({type:"sheet-ready"});
})()</script>`

async function sheetFrameDocument(): Promise<string> {
  const lib = (await import("xlsx/dist/xlsx.core.min.js?raw")).default.replace(/<\/(script|body)/gi, "<\\/$1")
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><style>${SHEET_STYLE}</style></head><body><div id="sheet"></div><script>${lib}</script>${SHEET_SCRIPT}</body></html>`
}

/**
 * The spreadsheet reader runs inside the sandboxed frame, not in the page: the reader published
 * on the npm registry is no longer updated there, so whatever a crafted file does to it stays in
 * a frame without the page's origin, its storage or the bridge.
 */
export function ExcelPreview(props: { path: string }) {
  const env = usePreviewEnv()
  const doc = createDocument(() => props.path, async (data) => {
    if (data.byteLength > MAX_SHEET_BYTES)
      throw new Error(`The spreadsheet is ${(data.byteLength / 1048576).toFixed(1)} MB, more than the ${MAX_SHEET_BYTES / 1048576} MB shown here.`)
    await assertArchiveSize(data)
    return { data, html: await sheetFrameDocument() }
  })
  const [names, setNames] = createSignal<string[] | undefined>()
  const [selected, setSelected] = createSignal(0)
  const [failure, setFailure] = createSignal<string>()
  let frame: HTMLIFrameElement | undefined
  const current = () => (doc.error ? undefined : doc.latest)
  createEffect(on(current, () => (setNames(undefined), setSelected(0), setFailure(undefined))))

  const onMessage = (data: Record<string, unknown>) => {
    if (data.type === "sheet-ready") {
      const bytes = current()?.data
      if (!bytes || !frame?.contentWindow) return
      const copy = bytes.slice().buffer
      frame.contentWindow.postMessage({ type: "sheet-data", bytes: copy, rows: MAX_SHEET_ROWS }, "*", [copy])
    } else if (data.type === "sheet-names" && Array.isArray(data.names)) setNames(data.names.map(String))
    else if (data.type === "sheet-error") setFailure(String(data.message ?? ""))
  }
  const pick = (index: number) => {
    setSelected(index)
    frame?.contentWindow?.postMessage({ type: "sheet-show", index }, "*")
  }
  return (
    <Viewer name="excel" value={doc} loadingText={env.t("preview.excel.loading")}>
      {(value) => (
        <Switch>
          <Match when={failure()}>{(text) => <Status kind="error" text={text()} />}</Match>
          <Match when={true}>
            <Show when={names()?.length === 0}>
              <Status kind="empty" text={env.t("preview.excel.empty")} />
            </Show>
            <Show when={(names()?.length ?? 0) > 1}>
              <div data-slot="sheet-tabs" class="flex gap-3 overflow-x-auto px-4 py-2 text-13-regular">
                <For each={names()}>
                  {(name, index) => (
                    <button
                      type="button"
                      data-slot="sheet-tab"
                      data-selected={index() === selected() ? "" : undefined}
                      style={index() === selected() ? { "font-weight": "700", "border-bottom": "2px solid currentColor" } : undefined}
                      onClick={() => pick(index())}
                    >
                      {name}
                    </button>
                  )}
                </For>
              </div>
            </Show>
            <Show when={!names() || names()!.length === 0}>
              <Show when={!names()}>
                <Status kind="loading" text={env.t("preview.excel.loading")} />
              </Show>
            </Show>
            <BlobIframe
              html={value.html}
              ref={(el) => (frame = el)}
              title={props.path}
              style={{ ...FRAME_STYLE, display: names()?.length ? "block" : "none" }}
              onMessage={onMessage}
            />
          </Match>
        </Switch>
      )}
    </Viewer>
  )
}

// ---- PowerPoint ----

export function PptPreview(props: { path: string }) {
  const env = usePreviewEnv()
  const doc = createDocument(() => props.path, async (data) => {
    await assertArchiveSize(data)
    const { default: JSZip } = await import("jszip")
    const slides = await extractSlides(await JSZip.loadAsync(data))
    return slides.length ? slidesDocument(slides) : ""
  })
  return (
    <Viewer name="ppt" value={doc} loadingText={env.t("preview.ppt.loading")}>
      {(html) => (
        <Show when={html} fallback={<Status kind="empty" text={env.t("preview.ppt.empty")} />}>
          <BlobIframe html={html} style={FRAME_STYLE} title={props.path} />
        </Show>
      )}
    </Viewer>
  )
}

// ---- PDF ----

export function PdfPreview(props: { path: string }) {
  const env = usePreviewEnv()
  // The object URL lives as long as this document is shown.
  const doc = createDocument(() => props.path, async (data) =>
    data.byteLength === 0 ? { url: "" } : { url: URL.createObjectURL(new Blob([data as BlobPart], { type: "application/pdf" })) },
  )
  let shown: string | undefined
  createEffect(() => {
    const url = doc.error ? undefined : doc.latest?.url
    if (shown && shown !== url) URL.revokeObjectURL(shown)
    shown = url || undefined
  })
  onCleanup(() => shown && URL.revokeObjectURL(shown))
  // The frame is out of the Tab order: the engine's PDF viewer would keep Tab cycling its pages.
  return (
    <Viewer name="pdf" value={doc} loadingText={env.t("preview.pdf.loading")}>
      {(value) => (
        <Show when={value.url} fallback={<Status kind="empty" text="PDF file is empty" />}>
          {(src) => <iframe data-slot="pdf-frame" tabIndex={-1} title={props.path} src={src()} allow={FRAME_ALLOW} style={{ border: "0", width: "100%", ...FRAME_STYLE }} />}
        </Show>
      )}
    </Viewer>
  )
}
