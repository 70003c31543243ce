// The content of one file tab in the form that suits the file: pictures, SVG source and picture,
// Office and PDF documents, a placeholder for other binary files, text in the code viewer.
import { createEffect, createMemo, createSignal, lazy, Match, on, Show, Switch } from "solid-js"
import { checksum } from "../../context/persist"
import { warmHighlighting } from "../viewers/pool"
import { Code, type SelectedLines } from "../viewers/viewers"
import { baseName } from "../../context/error-text"
import { isPicturePath } from "../files/paths"
import { chooseViewer, svgSource, type PreviewRecord } from "./choose"
import { usePreviewEnv } from "./preview-env"

const WordPreview = lazy(() => import("./documents").then((m) => ({ default: m.WordPreview })))
const ExcelPreview = lazy(() => import("./documents").then((m) => ({ default: m.ExcelPreview })))
const PptPreview = lazy(() => import("./documents").then((m) => ({ default: m.PptPreview })))
const PdfPreview = lazy(() => import("./documents").then((m) => ({ default: m.PdfPreview })))

export function FilePreview(props: {
  path: string
  record: PreviewRecord | undefined
  onRendered?: () => void
  onInvalidContent?: (message: string) => void
  /** The text's highlighted lines; with `onLineSelectionEnd` lines can be chosen with the pointer. */
  selectedLines?: SelectedLines | null
  onLineSelectionEnd?: (range: SelectedLines | null) => void
  /** Shown for diagram files; the diagram editor is mounted by its owner. */
  diagram?: () => import("solid-js").JSX.Element
}) {
  const env = usePreviewEnv()
  const kind = () => chooseViewer(props.path, props.record)
  const content = () => props.record?.content
  const svg = () => (kind() === "svg" && content() ? svgSource(content()!) : undefined)
  // "Loading" stays until the text's first rows are in the document: it goes in the frame that shows them
  const [drawn, setDrawn] = createSignal(false)
  createEffect(on(() => content()?.content, () => setDrawn(false)))
  // the highlighting workers start while a file that will need them is read, not after
  createEffect(() => {
    if (kind() === "loading" && !isPicturePath(props.path)) warmHighlighting()
  })
  const Loading = (p: { class?: string }) => (
    <div data-slot="preview-status" data-status="loading" class={`p-6 text-14-regular text-text-weak ${p.class ?? ""}`}>
      {env.t("common.loading")}
    </div>
  )
  // one checksum per text, however often the viewer reads its input
  const textFile = createMemo(() => {
    const text = kind() === "text" ? content()?.content : undefined
    return text === undefined ? undefined : { name: props.path, contents: text, cacheKey: checksum(text) }
  })
  createEffect(
    on(svg, (value) => {
      if (value?.invalid) props.onInvalidContent?.("Invalid base64 content.")
    }),
  )
  return (
    <div data-component="file-preview" data-kind={kind()} data-path={props.path} class="relative h-full min-h-0">
      <Switch>
        <Match when={kind() === "image"}>
          <img
            data-slot="image-preview"
            src={`data:${content()!.mimeType};base64,${content()!.content}`}
            alt={props.path}
            class="max-w-full p-4"
            onLoad={() => props.onRendered?.()}
          />
        </Match>
        <Match when={kind() === "svg"}>
          <Code file={{ name: props.path, contents: svg()!.text, cacheKey: checksum(svg()!.text) }} />
          <img data-slot="svg-preview" src={svg()!.src} alt={props.path} class="max-w-full p-4" />
        </Match>
        <Match when={kind() === "word"}>
          <WordPreview path={props.path} />
        </Match>
        <Match when={kind() === "excel"}>
          <ExcelPreview path={props.path} />
        </Match>
        <Match when={kind() === "ppt"}>
          <PptPreview path={props.path} />
        </Match>
        <Match when={kind() === "pdf"}>
          <PdfPreview path={props.path} />
        </Match>
        <Match when={kind() === "diagram"}>{props.diagram?.() ?? <pre class="p-4">{content()?.content}</pre>}</Match>
        <Match when={kind() === "binary"}>
          <div data-slot="binary-placeholder" class="flex flex-col items-center gap-2 p-8 text-14-regular">
            <div class="text-14-medium">{baseName(props.path)}</div>
            <div class="text-text-weak">{env.t("session.files.binaryContent")}</div>
            <Show when={env.reveal && env.revealLabel}>
              <button type="button" data-slot="reveal-file" onClick={() => env.reveal!(props.path)}>
                {env.revealLabel}
              </button>
            </Show>
          </div>
        </Match>
        <Match when={textFile()}>
          {/* over the viewer, so the rows do not move when it goes */}
          <Show when={!drawn()}>
            <Loading class="absolute inset-x-0 top-0" />
          </Show>
          <Code
            file={textFile()!}
            virtualize
            onDrawn={() => setDrawn(true)}
            onRendered={() => {
              setDrawn(true)
              props.onRendered?.()
            }}
            enableLineSelection={!!props.onLineSelectionEnd}
            selectedLines={props.selectedLines}
            onLineSelectionEnd={props.onLineSelectionEnd}
          />
        </Match>
        <Match when={kind() === "error"}>
          <div data-slot="preview-status" data-status="error" class="p-6 text-14-regular">
            {props.record?.error}
          </div>
        </Match>
        <Match when={kind() === "loading"}>
          <Loading />
        </Match>
      </Switch>
    </div>
  )
}
