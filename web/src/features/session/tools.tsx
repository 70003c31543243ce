// One view per tool, registered by name; tools without one get the generic header.
import { For, Show, type JSX } from "solid-js"
import { checksum } from "../../context/persist"
import { DiffChanges } from "../../ui/diff-changes"
import { Icon } from "../../ui/icon"
import { useUiI18n } from "../../ui/i18n"
import { Markdown } from "../markdown/markdown"
import { Code, Diff } from "../viewers/viewers"
import { BasicTool } from "./basic-tool"
import { useSessionData } from "./data"
import type { ToolState } from "./status"
import { bashMarkdown, diagnosticLocation, directoryOf, fileName, getDiagnostics, relativizeProjectPaths } from "./tool-info"

export interface ToolProps {
  input: Record<string, unknown>
  tool: string
  metadata: Record<string, unknown>
  output?: string
  status?: ToolState["status"]
  hideDetails?: boolean
  forceOpen?: boolean
  locked?: boolean
  defaultOpen?: boolean
}

export type ToolRenderer = (props: ToolProps) => JSX.Element

const registry = new Map<string, { name: string; render: ToolRenderer }>()
export const registerTool = (entry: { name: string; render: ToolRenderer }) => registry.set(entry.name, entry)
export const getTool = (name: string) => registry.get(name)?.render

export function useT() {
  const i18n = useUiI18n()
  return (key: string, params?: Record<string, string | number>) => i18n.t(key, params) ?? key
}

const str = (value: unknown) => (typeof value === "string" ? value : value === undefined || value === null ? "" : String(value))
const frame = (props: ToolProps) => ({
  status: props.status,
  hideDetails: props.hideDetails,
  forceOpen: props.forceOpen,
  locked: props.locked,
  defaultOpen: props.defaultOpen,
})

export function GenericTool(props: ToolProps) {
  return <BasicTool icon="mcp" trigger={{ title: props.tool }} {...frame(props)} />
}

function MarkdownOutput(props: { text?: string }) {
  return (
    <Show when={props.text}>
      <div data-slot="tool-output" data-scrollable>
        <Markdown text={props.text ?? ""} />
      </div>
    </Show>
  )
}

function Diagnostics(props: { metadata: Record<string, unknown>; file?: string }) {
  const t = useT()
  return (
    <For each={getDiagnostics(props.metadata.diagnostics, props.file)}>
      {(d) => (
        <div data-slot="diagnostic">
          <span data-slot="diagnostic-label">{t("ui.messagePart.diagnostic.error")}</span>{" "}
          <span data-slot="diagnostic-location">{diagnosticLocation(d)}</span> <span>{d.message}</span>
        </div>
      )}
    </For>
  )
}

registerTool({
  name: "read",
  render: (props) => {
    const t = useT()
    const data = useSessionData()
    const args = () => [props.input.offset ? `offset=${props.input.offset}` : "", props.input.limit ? `limit=${props.input.limit}` : ""].filter(Boolean)
    const loaded = () => (props.status === "completed" && Array.isArray(props.metadata.loaded) ? (props.metadata.loaded as unknown[]).map(str) : [])
    return (
      <BasicTool icon="glasses" trigger={{ title: t("ui.tool.read"), subtitle: fileName(str(props.input.filePath)), args: args() }} {...frame(props)}>
        {loaded().length > 0 ? (
          <For each={loaded()}>
            {(path) => (
              <div data-slot="tool-loaded">
                <Icon name="enter" size="small" /> {t("ui.tool.loaded")} {relativizeProjectPaths(path, data.directory())}
              </div>
            )}
          </For>
        ) : undefined}
      </BasicTool>
    )
  },
})

for (const [name, key] of [
  ["list", "ui.tool.list"],
  ["glob", "ui.tool.glob"],
  ["grep", "ui.tool.grep"],
] as const) {
  registerTool({
    name,
    render: (props) => {
      const t = useT()
      const data = useSessionData()
      const args = () =>
        name === "glob"
          ? [props.input.pattern ? `pattern=${str(props.input.pattern)}` : ""]
          : name === "grep"
            ? [props.input.pattern ? `pattern=${str(props.input.pattern)}` : "", props.input.include ? `include=${str(props.input.include)}` : ""]
            : []
      const subtitle = () => directoryOf(str(props.input.path) || undefined, data.directory())
      return (
        <BasicTool
          icon={name === "list" ? "bullet-list" : "magnifying-glass-menu"}
          trigger={{ title: t(key), subtitle: subtitle(), args: args().filter(Boolean) }}
          {...frame(props)}
        >
          {props.output ? <MarkdownOutput text={props.output} /> : undefined}
        </BasicTool>
      )
    },
  })
}

registerTool({
  name: "webfetch",
  render: (props) => {
    const t = useT()
    return (
      <BasicTool
        icon="window-cursor"
        trigger={{
          title: t("ui.tool.webfetch"),
          subtitle: str(props.input.url),
          args: props.input.format ? [`format=${str(props.input.format)}`] : [],
          action: <Icon name="square-arrow-top-right" size="small" data-slot="tool-action" />,
        }}
        {...frame(props)}
      >
        {props.output ? <MarkdownOutput text={props.output} /> : undefined}
      </BasicTool>
    )
  },
})

registerTool({
  name: "bash",
  render: (props) => {
    const t = useT()
    const command = () => str(props.input.command) || str(props.metadata.command)
    const output = () => props.output || str(props.metadata.output)
    return (
      <BasicTool icon="console" trigger={{ title: t("ui.tool.shell"), subtitle: str(props.input.description) }} {...frame(props)}>
        <div data-slot="tool-output" data-scrollable>
          <Markdown text={bashMarkdown(command(), output())} />
        </div>
      </BasicTool>
    )
  },
})

function FileHeader(props: { title: string; path: string; changes?: { additions: number; deletions: number } }) {
  const data = useSessionData()
  const dir = () => (props.path.includes("/") ? directoryOf(props.path, data.directory()) : "")
  return (
    <>
      <span data-slot="tool-title">{props.title}</span>
      <span data-slot="tool-subtitle">{fileName(props.path)}</span>
      <Show when={dir() && dir() !== "/"}>
        <span data-slot="tool-directory">{"\u202A" + dir() + "\u202C"}</span>
      </Show>
      <Show when={props.changes}>{(changes) => <DiffChanges changes={changes()} />}</Show>
    </>
  )
}

registerTool({
  name: "edit",
  render: (props) => {
    const t = useT()
    const filediff = () => (props.metadata.filediff ?? undefined) as Record<string, unknown> | undefined
    const path = () => str(props.input.filePath) || str(filediff()?.file)
    const changes = () =>
      filediff() ? { additions: Number(filediff()!.additions ?? 0), deletions: Number(filediff()!.deletions ?? 0) } : undefined
    const name = () => str(filediff()?.file) || str(props.input.filePath)
    return (
      <BasicTool icon="code-lines" trigger={<FileHeader title={t("ui.messagePart.title.edit")} path={path()} changes={changes()} />} {...frame(props)}>
        <Diff
          before={{ name: name(), contents: filediff() ? str(filediff()!.before) : str(props.input.oldString) }}
          after={{ name: name(), contents: filediff() ? str(filediff()!.after) : str(props.input.newString) }}
        />
        <Diagnostics metadata={props.metadata} file={str(props.input.filePath)} />
      </BasicTool>
    )
  },
})

registerTool({
  name: "write",
  render: (props) => {
    const t = useT()
    const content = () => str(props.input.content)
    return (
      <BasicTool icon="code-lines" trigger={<FileHeader title={t("ui.messagePart.title.write")} path={str(props.input.filePath)} />} {...frame(props)}>
        <Code file={{ name: str(props.input.filePath), contents: content(), cacheKey: checksum(content()) }} overflow="scroll" />
        <Diagnostics metadata={props.metadata} file={str(props.input.filePath)} />
      </BasicTool>
    )
  },
})

type PatchFile = { type?: string; relativePath?: string; before?: string; after?: string; additions?: number; deletions?: number }
const PATCH_ACTION: Record<string, string> = { delete: "ui.patch.action.deleted", add: "ui.patch.action.created", move: "ui.patch.action.moved", update: "ui.patch.action.patched" }

registerTool({
  name: "apply_patch",
  render: (props) => {
    const t = useT()
    const files = () => (Array.isArray(props.metadata.files) ? (props.metadata.files as PatchFile[]) : [])
    const subtitle = () => (files().length ? `${files().length} ${files().length === 1 ? "file" : "files"}` : undefined)
    return (
      <BasicTool icon="code-lines" trigger={{ title: t("ui.tool.patch"), subtitle: subtitle() }} {...frame(props)}>
        {files().length > 0 ? (
          <For each={files()}>
            {(file) => (
              <div data-slot="patch-file" data-type={file.type}>
                <span data-slot="patch-action">{t(PATCH_ACTION[file.type ?? "update"] ?? PATCH_ACTION.update)}</span>{" "}
                <span>{file.relativePath}</span>{" "}
                {file.type === "delete" ? (
                  <span data-slot="patch-deletions">-{file.deletions ?? 0}</span>
                ) : (
                  <DiffChanges changes={{ additions: file.additions ?? 0, deletions: file.deletions ?? 0 }} />
                )}
                <Show when={file.type !== "delete"}>
                  <Diff before={{ name: file.relativePath ?? "", contents: file.before }} after={{ name: file.relativePath ?? "", contents: file.after }} />
                </Show>
              </div>
            )}
          </For>
        ) : undefined}
      </BasicTool>
    )
  },
})

type Todo = { content?: string; status?: string }

registerTool({
  name: "todowrite",
  render: (props) => {
    const t = useT()
    const todos = () => {
      const list = Array.isArray(props.metadata.todos) ? props.metadata.todos : Array.isArray(props.input.todos) ? props.input.todos : []
      return list as Todo[]
    }
    const subtitle = () => (todos().length ? `${todos().filter((x) => x.status === "completed").length}/${todos().length}` : "")
    return (
      <BasicTool icon="checklist" trigger={{ title: t("ui.tool.todos"), subtitle: subtitle() }} {...frame(props)} defaultOpen>
        <ul data-slot="todos">
          <For each={todos()}>
            {(todo) => (
              <li data-completed={todo.status === "completed" ? "" : undefined}>
                <input type="checkbox" checked={todo.status === "completed"} disabled /> {todo.content}
              </li>
            )}
          </For>
        </ul>
      </BasicTool>
    )
  },
})

type Question = { question?: string; header?: string }

registerTool({
  name: "question",
  render: (props) => {
    const t = useT()
    const questions = () => (Array.isArray(props.input.questions) ? (props.input.questions as Question[]) : [])
    const answers = () => (Array.isArray(props.metadata.answers) ? (props.metadata.answers as string[][]) : [])
    const answered = () => answers().length > 0
    const subtitle = () =>
      answered()
        ? t("ui.question.subtitle.answered", { count: answers().length })
        : `${questions().length} ${t(questions().length === 1 ? "ui.common.question.one" : "ui.common.question.other")}`
    return (
      <BasicTool icon="bubble-5" trigger={{ title: t("ui.tool.questions"), subtitle: subtitle() }} {...frame(props)} defaultOpen={answered()}>
        {answered() ? (
          <For each={questions()}>
            {(q, i) => (
              <div data-slot="question-answer">
                <div>{q.question}</div>
                <div data-slot="answer">{(answers()[i()] ?? []).length ? answers()[i()].join(", ") : t("ui.question.answer.none")}</div>
              </div>
            )}
          </For>
        ) : undefined}
      </BasicTool>
    )
  },
})
