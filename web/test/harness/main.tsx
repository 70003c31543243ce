// Components mounted alone for browser tests: "?view=rewrite" shows marked document previews
// (an element, a frame, a spreadsheet) with the AI Rewrite button and the prompt's context;
// "?view=drawio&editor=URL&content=XML" shows the diagram editor of one file.
import { For } from "solid-js"
import { render } from "solid-js/web"
import { AiRewrite, DOCUMENT_PREVIEW_ATTR, rewriteContextItem, SELECTION_REPORTER_SCRIPT } from "../../src/features/ai-rewrite/ai-rewrite"
import { DrawioPreview } from "../../src/features/diagram/drawio"
import { promptStores } from "../../src/features/prompt/prompt-store"

const params = new URLSearchParams(location.search)
const win = window as unknown as { __writes: { path: string; text: string }[] }
win.__writes = []

function Rewrite() {
  const prompt = promptStores().get("/p", "ses_1")
  const framed = `<p id="framed">Framed passage to rewrite.</p><script>${SELECTION_REPORTER_SCRIPT}</script>`
  // an unmarked frame that pretends to report a selection
  const impostor = `<script>setInterval(() => parent.postMessage({ type: "zentil:text-select", text: "evil", rect: { top: 0, left: 0, bottom: 10 } }, "*"), 50)</script>`
  return (
    <div style={{ padding: "20px", "font-family": "sans-serif" }}>
      <div {...{ [DOCUMENT_PREVIEW_ATTR]: "docs/report.docx" }} id="doc">
        <p id="p1">The quarterly figures rose sharply.</p>
        <p id="p2">Costs stayed flat.</p>
      </div>
      <div {...{ [DOCUMENT_PREVIEW_ATTR]: "data/sheet.xlsx" }} id="sheet">
        <p id="cell">Revenue 1200</p>
      </div>
      <p id="plain">Text outside any preview.</p>
      <iframe id="frame" {...{ [DOCUMENT_PREVIEW_ATTR]: "docs/framed.docx" }} sandbox="allow-scripts" srcdoc={framed} style={{ width: "400px", height: "80px" }} />
      <iframe id="impostor" sandbox="allow-scripts" srcdoc={impostor} style={{ width: "10px", height: "10px" }} />
      <ul id="context">
        <For each={prompt.context.items()}>{(item) => <li data-slot="context-item">{`${item.path}|${item.comment}`}</li>}</For>
      </ul>
      <AiRewrite label="AI Rewrite" onAddToChat={(path, text) => prompt.context.add(rewriteContextItem(path, text))} />
    </div>
  )
}

function Drawio() {
  const content = params.get("content") ?? ""
  return (
    <div style={{ height: "600px" }}>
      <DrawioPreview
        path="diagrams/flow.drawio"
        directory="/p"
        editorUrl={params.get("editor") ?? undefined}
        read={async () => content}
        write={async (path, bytes) => void win.__writes.push({ path, text: new TextDecoder().decode(bytes) })}
      />
    </div>
  )
}

render(() => (params.get("view") === "drawio" ? <Drawio /> : <Rewrite />), document.getElementById("root")!)
