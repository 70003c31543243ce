// The message composer: a rich text box whose file and agent mentions are
// pills, with the "@" and "/" lists, shell mode, history, attachments and
// the send button. Its content lives in the session's prompt store.
import { createEffect, createMemo, createSignal, For, on, onCleanup, onMount, Show, type JSX } from "solid-js"
import { useCommand } from "../../context/command"
import { useLanguage } from "../../context/language"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import { FileIcon } from "../../ui/more"
import { showToast } from "../../ui/toast"
import type { Agent, Command } from "../../client/types"
import { droppedPaths, isAccepted, readAttachment } from "./attachments"
import { createPill, createTextFragment, getCursorPosition, isNormalized, parseFromDOM, renderEditor, scrollCursorIntoView, setCursorPosition } from "./editor-dom"
import { canNavigate, historyStep } from "./history"
import type { PromptHistory } from "./history-store"
import {
  emptyPrompt,
  getFilenameTruncated,
  imagesOf,
  isContentPart,
  isPromptEqual,
  promptLength,
  promptText,
  ZWSP,
  type ImagePart,
  type Prompt,
} from "./parts"
import type { PromptSession } from "./prompt-store"
import { appendTranscript } from "../voice/speech"
import { VoiceInput } from "../voice/voice-input"
import { activeCommand, insertCustomCommand, mentionItems, popoverFor, removeLeadingCommand, slashItems, type MentionItem, type SlashItem } from "./suggestions"

export type PromptMode = "normal" | "shell"

export interface PromptInputApi {
  mode: () => PromptMode
  clear: () => void
  restore: (prompt: Prompt, mode: PromptMode) => void
  focus: () => void
}

export interface PromptInputProps {
  prompt: PromptSession
  histories: { normal: PromptHistory; shell: PromptHistory }
  agents: () => Agent[]
  commands: () => Command[]
  searchFiles: (query: string) => Promise<string[]>
  tabs?: () => string[]
  working: () => boolean
  hasSession: () => boolean
  onSubmit: (mode: PromptMode) => void
  onAbort: () => void
  ref?: (api: PromptInputApi, box: HTMLDivElement) => void
  /** Controls of the prompt bar (agent, model, variant) shown in normal mode. */
  controls?: JSX.Element
  class?: string
}

type Popover = "at" | "slash" | "skills" | undefined

export function PromptInput(props: PromptInputProps) {
  const { t } = useLanguage()
  const command = useCommand()
  const dialog = useDialog()
  let box!: HTMLDivElement
  let scroller!: HTMLDivElement

  const [popover, setPopover] = createSignal<Popover>()
  const [query, setQuery] = createSignal("")
  const [active, setActive] = createSignal(0)
  const [mode, setMode] = createSignal<PromptMode>("normal")
  const [historyIndex, setHistoryIndex] = createSignal(-1)
  const [dragging, setDragging] = createSignal(false)
  const [found, setFound] = createSignal<string[]>([])
  const [skillQuery, setSkillQuery] = createSignal("")
  let savedPrompt: Prompt | undefined
  let applyingHistory = false
  let composing = false
  let fromTyping = false

  const placeholderIndex = Math.floor(Math.random() * 25) + 1
  const [example, setExample] = createSignal(placeholderIndex)
  const timer = setInterval(() => {
    if (!props.hasSession()) setExample((n) => (n % 25) + 1)
  }, 6500)
  onCleanup(() => clearInterval(timer))

  const comments = () => props.prompt.context.items().filter((i) => i.comment?.trim())
  const placeholder = () => {
    if (mode() === "shell") return t("prompt.placeholder.shell")
    const n = comments().length
    if (n === 1) return t("prompt.placeholder.summarizeComment")
    if (n > 1) return t("prompt.placeholder.summarizeComments")
    return `${t("prompt.placeholder.normal")} "${t(`prompt.example.${example()}`)}"`
  }

  const history = () => (mode() === "shell" ? props.histories.shell : props.histories.normal)
  const text = () => promptText(props.prompt.current())
  const empty = () => !text().replace(new RegExp(ZWSP, "g"), "").trim() && imagesOf(props.prompt.current()).length === 0

  // ---- lists ----
  let searchSeq = 0
  createEffect(
    on([popover, query], ([kind, q]) => {
      if (kind !== "at") return
      const seq = ++searchSeq
      props
        .searchFiles(q)
        .then((paths) => seq === searchSeq && setFound(paths))
        .catch(() => seq === searchSeq && setFound([]))
    }),
  )
  const atItems = createMemo(() => mentionItems({ agents: props.agents(), tabs: props.tabs?.() ?? [], found: found(), query: query() }))
  const allSlash = createMemo(() => slashItems({ commands: props.commands(), builtin: command.options(), query: "" }))
  const slash = createMemo(() => slashItems({ commands: props.commands(), builtin: command.options(), query: query() }))
  const skills = createMemo(() =>
    props
      .commands()
      .filter((c) => c.source === "skill")
      .filter((c) => !skillQuery() || c.name.toLowerCase().includes(skillQuery().toLowerCase())),
  )
  const listLength = () => (popover() === "at" ? atItems().length : popover() === "slash" ? slash().length : popover() === "skills" ? skills().length : 0)
  createEffect(on([popover, query], () => setActive(0)))
  const closeLists = () => setPopover(undefined)

  const activeCmd = createMemo(() => activeCommand(text(), allSlash()))

  // ---- store ↔ box ----
  const store = (prompt: Prompt, cursor: number) => props.prompt.set(prompt, cursor)

  // Any change of the stored parts, not only a new array (the store keeps its array), is drawn:
  // the box must never show text the store does not hold, nor the reverse.
  const shape = () => props.prompt.current().map((p) => (isContentPart(p) ? `${p.type}:${p.content}` : `${p.type}:${p.id}`)).join("\u0000")
  createEffect(
    on(
      shape,
      () => {
        const prompt = props.prompt.current()
        if (!box) return
        const content = prompt.filter(isContentPart)
        const typed = fromTyping
        fromTyping = false
        if (typed) {
          if (isNormalized(box)) return
        } else if (isNormalized(box) && isPromptEqual(parseFromDOM(box), content.length ? content : emptyPrompt())) return
        const caret = document.activeElement === box ? getCursorPosition(box) : (props.prompt.cursor() ?? promptLength(prompt))
        renderEditor(box, prompt)
        if (document.activeElement === box) setCursorPosition(box, caret)
      },
    ),
  )

  onMount(() => {
    renderEditor(box, props.prompt.current())
  })

  const handleInput = () => {
    const parsed = parseFromDOM(box)
    const images = imagesOf(props.prompt.current())
    const cursor = getCursorPosition(box)
    const value = promptText(parsed)
    const pills = parsed.some((p) => p.type === "file" || p.type === "agent")
    if (!value.replace(new RegExp(ZWSP, "g"), "").trim() && !pills && images.length === 0) {
      closeLists()
      if (!applyingHistory) {
        setHistoryIndex(-1)
        savedPrompt = undefined
      }
      if (props.prompt.dirty()) {
        fromTyping = true
        props.prompt.set(emptyPrompt(), 0)
        fromTyping = false
      }
      return
    }
    if (mode() === "shell") closeLists()
    else {
      const found = popoverFor(value.slice(0, cursor))
      if (found) {
        setPopover(found.kind)
        setQuery(found.query)
      } else if (popover() !== "skills") closeLists()
    }
    if (!applyingHistory) {
      setHistoryIndex(-1)
      savedPrompt = undefined
    }
    fromTyping = true
    store([...parsed, ...images], cursor)
    fromTyping = false
  }

  const ensureCaret = () => {
    if (document.activeElement !== box) box.focus()
    const selection = window.getSelection()
    if (!selection || selection.rangeCount === 0 || !box.contains(selection.getRangeAt(0).startContainer))
      setCursorPosition(box, promptLength(parseFromDOM(box)))
  }

  const insertNode = (nodes: Node[]) => {
    const selection = window.getSelection()!
    const range = selection.getRangeAt(0)
    range.deleteContents()
    let last: Node | undefined
    for (const node of nodes.reverse()) {
      range.insertNode(node)
      last ??= node
    }
    if (last) {
      const after = document.createRange()
      after.setStartAfter(last)
      after.collapse(true)
      selection.removeAllRanges()
      selection.addRange(after)
    }
  }

  /** Inserts a pill (replacing a typed "@query") or plain text at the caret. */
  const addPart = (part: { type: "file"; path: string } | { type: "agent"; name: string } | { type: "text"; content: string }) => {
    ensureCaret()
    if (part.type === "text") {
      const fragment = createTextFragment(part.content)
      insertNode(Array.from(fragment.childNodes))
    } else {
      const cursor = getCursorPosition(box)
      const before = promptText(parseFromDOM(box)).slice(0, cursor)
      const match = /@\S*$/.exec(before)
      if (match) {
        const selection = window.getSelection()!
        const range = selection.getRangeAt(0)
        const node = range.startContainer
        if (node.nodeType === Node.TEXT_NODE && range.startOffset >= match[0].length) {
          range.setStart(node, range.startOffset - match[0].length)
        }
      }
      const pill =
        part.type === "file"
          ? createPill({ type: "file", path: part.path, content: `@${part.path}` })
          : createPill({ type: "agent", name: part.name, content: `@${part.name}` })
      insertNode([pill, document.createTextNode(" ")])
    }
    handleInput()
    closeLists()
  }

  const chooseMention = (item: MentionItem) => {
    if (item.kind === "agent") addPart({ type: "agent", name: item.name })
    else addPart({ type: "file", path: item.path })
    // A fresh "@" reopens the list for a further mention.
    requestAnimationFrame(() => {
      ensureCaret()
      insertNode([document.createTextNode("@")])
      handleInput()
    })
  }

  const chooseSlash = (item: SlashItem) => {
    if (item.type === "custom") {
      const next = insertCustomCommand(text(), getCursorPosition(box), item.trigger)
      const prompt: Prompt = [{ type: "text", content: next.text, start: 0, end: next.text.length }, ...imagesOf(props.prompt.current())]
      props.prompt.set(prompt, next.cursor)
      renderEditor(box, prompt)
      box.focus()
      setCursorPosition(box, next.cursor)
      closeLists()
      return
    }
    // The store keeps its array when emptied, so the editor is redrawn here, not by the store.
    const emptied: Prompt = [...emptyPrompt(), ...imagesOf(props.prompt.current())]
    props.prompt.set(emptied, 0)
    renderEditor(box, emptied)
    closeLists()
    command.trigger(item.id, "slash")
  }

  const selectActive = () => {
    const index = Math.max(0, active())
    if (popover() === "at") {
      const item = atItems()[index]
      if (item) chooseMention(item)
    } else if (popover() === "slash") {
      const item = slash()[index]
      if (item) chooseSlash(item)
    } else if (popover() === "skills") {
      const skill = skills()[index]
      if (skill) chooseSlash({ id: `custom.${skill.name}`, trigger: skill.name, title: skill.name, type: "custom" })
      setPopover(undefined)
    }
  }

  const moveActive = (step: number) => {
    const n = listLength()
    if (n) setActive((i) => (((i + step) % n) + n) % n)
  }

  // ---- history ----
  const apply = (prompt: Prompt, caret: "start" | "end") => {
    applyingHistory = true
    const offset = caret === "start" ? 0 : promptLength(prompt)
    props.prompt.set(prompt, offset)
    renderEditor(box, prompt)
    applyingHistory = false
    requestAnimationFrame(() => {
      box.focus()
      setCursorPosition(box, offset)
      scrollCursorIntoView(scroller)
    })
  }

  const navigate = (direction: "up" | "down"): boolean => {
    const step = historyStep(history().entries(), historyIndex(), direction, props.prompt.current())
    if (step.kind === "none") return false
    if (step.kind === "apply") {
      if (step.save) savedPrompt = step.save
      setHistoryIndex(step.index)
      apply(step.prompt, step.caret)
    } else {
      setHistoryIndex(-1)
      apply(savedPrompt ?? emptyPrompt(), "end")
      savedPrompt = undefined
    }
    return true
  }

  // ---- keys ----
  const onKeyDown = (event: KeyboardEvent) => {
    const selection = window.getSelection()
    const collapsed = !!selection && selection.isCollapsed && selection.rangeCount > 0
    if (event.key === "Backspace" && collapsed) {
      const node = selection!.anchorNode
      if (node?.nodeType === Node.TEXT_NODE && /^\u200B+$/.test(node.textContent ?? "") && selection!.anchorOffset > 0)
        selection!.collapse(node, 0)
    }
    const cursor = getCursorPosition(box)
    if (event.key === "!" && mode() === "normal" && cursor === 0) {
      event.preventDefault()
      setMode("shell")
      closeLists()
      return
    }
    if (mode() === "shell") {
      if (event.key === "Escape") {
        event.preventDefault()
        setMode("normal")
        return
      }
      if (event.key === "Backspace" && collapsed && cursor === 0 && empty()) {
        event.preventDefault()
        setMode("normal")
        return
      }
    }
    if (event.key === "Enter" && event.shiftKey) {
      event.preventDefault()
      addPart({ type: "text", content: "\n" })
      return
    }
    if (event.key === "Enter" && (composing || event.isComposing || event.keyCode === 229)) return
    const ctrlOnly = event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey
    if (popover()) {
      if (event.key === "Tab") {
        event.preventDefault()
        selectActive()
        return
      }
      if (event.key === "ArrowDown" || (ctrlOnly && event.key.toLowerCase() === "n")) {
        event.preventDefault()
        moveActive(1)
        return
      }
      if (event.key === "ArrowUp" || (ctrlOnly && event.key.toLowerCase() === "p")) {
        event.preventDefault()
        moveActive(-1)
        return
      }
      if (event.key === "Enter") {
        event.preventDefault()
        selectActive()
        return
      }
    }
    if (ctrlOnly && event.key.toLowerCase() === "g") {
      event.preventDefault()
      if (popover()) closeLists()
      else if (props.working()) props.onAbort()
      return
    }
    if ((event.key === "ArrowUp" || event.key === "ArrowDown") && !event.altKey && !event.ctrlKey && !event.metaKey && collapsed) {
      const direction = event.key === "ArrowUp" ? "up" : "down"
      const state = { text: text(), length: promptLength(props.prompt.current()), cursor, browsing: historyIndex() >= 0 }
      if (canNavigate(direction, state) && navigate(direction)) {
        event.preventDefault()
        return
      }
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault()
      props.onSubmit(mode())
      return
    }
    if (event.key === "Escape") {
      if (popover()) closeLists()
      else if (props.working()) props.onAbort()
    }
  }

  // ---- paste and drop ----
  const attach = async (files: File[]) => {
    for (const file of files) {
      try {
        const image = await readAttachment(file)
        props.prompt.set([...props.prompt.current(), image], props.prompt.cursor())
      } catch {
        // an unreadable file leaves the prompt as it was
      }
    }
  }
  const removeImage = (id: string) => props.prompt.set(props.prompt.current().filter((p) => !(p.type === "image" && p.id === id)), props.prompt.cursor())

  const onPaste = (event: ClipboardEvent) => {
    event.preventDefault()
    if (document.activeElement !== box) return
    const data = event.clipboardData
    if (!data) return
    const files = Array.from(data.items)
      .filter((i) => i.kind === "file")
      .map((i) => i.getAsFile())
      .filter((f): f is File => !!f)
    if (files.length) {
      const accepted = files.filter(isAccepted)
      if (!accepted.length) {
        showToast({ variant: "error", title: t("prompt.toast.pasteUnsupported.title"), description: t("prompt.toast.pasteUnsupported.description") })
        return
      }
      void attach(accepted)
      return
    }
    const plain = data.getData("text/plain")
    if (plain) addPart({ type: "text", content: plain })
  }

  const draggable = (event: DragEvent) => {
    const types = Array.from(event.dataTransfer?.types ?? [])
    return types.includes("Files") || types.includes("text/plain")
  }
  const onDragOver = (event: DragEvent) => {
    if (dialog.active() || !draggable(event)) return
    event.preventDefault()
    setDragging(true)
  }
  const onDragLeave = (event: DragEvent) => {
    if (!event.relatedTarget) setDragging(false)
  }
  const onDrop = (event: DragEvent) => {
    setDragging(false)
    if (dialog.active()) return
    const data = event.dataTransfer
    if (!data) return
    event.preventDefault()
    const paths = droppedPaths(data.getData("text/plain") || undefined, data.getData("text/uri-list") || undefined)
    if (paths.length) {
      for (const path of paths) addPart({ type: "file", path })
      return
    }
    void attach(Array.from(data.files).filter(isAccepted))
  }
  document.addEventListener("dragover", onDragOver)
  document.addEventListener("dragleave", onDragLeave)
  document.addEventListener("drop", onDrop)
  onCleanup(() => {
    document.removeEventListener("dragover", onDragOver)
    document.removeEventListener("dragleave", onDragLeave)
    document.removeEventListener("drop", onDrop)
  })

  const api: PromptInputApi = {
    mode,
    clear() {
      props.prompt.reset()
      renderEditor(box, emptyPrompt())
      setMode("normal")
      closeLists()
    },
    restore(prompt, m) {
      setMode(m)
      props.prompt.set(prompt, promptLength(prompt))
      renderEditor(box, prompt)
      box.focus()
      setCursorPosition(box, promptLength(prompt))
      requestAnimationFrame(() => scrollCursorIntoView(scroller))
    },
    focus: () => box.focus(),
  }
  onMount(() => props.ref?.(api, box))

  // Dictation appends to the plain text; mentions stay only as their text.
  const insertTranscribedText = (spoken: string) => {
    const next = appendTranscript(text().replace(new RegExp(ZWSP, "g"), ""), spoken)
    const prompt: Prompt = [{ type: "text", content: next, start: 0, end: next.length }, ...imagesOf(props.prompt.current())]
    props.prompt.set(prompt, next.length)
    renderEditor(box, prompt)
    requestAnimationFrame(() => {
      box.focus()
      setCursorPosition(box, next.length)
    })
  }

  const removeActiveCommand = () => {
    const cmd = activeCmd()
    if (!cmd) return
    const rest = removeLeadingCommand(text(), cmd.trigger)
    if (rest === undefined) return
    const prompt: Prompt = rest ? [{ type: "text", content: rest, start: 0, end: rest.length }] : emptyPrompt()
    api.restore([...prompt, ...imagesOf(props.prompt.current())], "normal")
  }

  return (
    <div data-component="prompt-composer" data-mode={mode()} class={`prompt-composer ${props.class ?? ""}`}>
      <Show when={dragging()}>
        <div data-slot="prompt-dropzone" class="prompt-dropzone">
          {t("prompt.dropzone.label")}
        </div>
      </Show>
      <Show when={popover() === "at" || popover() === "slash"}>
        <div data-slot="prompt-popover" data-kind={popover()} class="prompt-popover" role="listbox">
          <Show when={popover() === "at"}>
            <Show when={atItems().length} fallback={<div data-slot="empty">{t("prompt.popover.emptyResults")}</div>}>
              <For each={atItems()}>
                {(item, i) => (
                  <div
                    data-slot="popover-item"
                    data-active={active() === i() ? "" : undefined}
                    role="option"
                    onMouseMove={() => setActive(i())}
                    onMouseDown={(e) => {
                      e.preventDefault()
                      chooseMention(item)
                    }}
                  >
                    <Show when={item.kind === "file"} fallback={<span>{item.display}</span>}>
                      <FileIcon path={(item as { path: string }).path} />
                      <span data-slot="dir">{dirPart((item as { path: string }).path)}</span>
                      <span data-slot="name">{namePart((item as { path: string }).path)}</span>
                    </Show>
                  </div>
                )}
              </For>
            </Show>
          </Show>
          <Show when={popover() === "slash"}>
            <Show when={slash().length} fallback={<div data-slot="empty">{t("prompt.popover.emptyCommands")}</div>}>
              <For each={slash()}>
                {(item, i) => (
                  <div
                    data-slot="popover-item"
                    data-active={active() === i() ? "" : undefined}
                    role="option"
                    ref={(el) => createEffect(() => active() === i() && el.scrollIntoView?.({ block: "nearest", behavior: "smooth" }))}
                    onMouseMove={() => setActive(i())}
                    onMouseDown={(e) => {
                      e.preventDefault()
                      chooseSlash(item)
                    }}
                  >
                    <span data-slot="trigger">/{item.trigger}</span>
                    <span data-slot="description">{item.description}</span>
                    <Show when={item.type === "custom" && item.source && item.source !== "command"}>
                      <span data-slot="badge">{t(`prompt.slash.badge.${item.source === "skill" ? "skill" : item.source === "mcp" ? "mcp" : "custom"}`)}</span>
                    </Show>
                    <Show when={item.keybind}>
                      <kbd>{command.formatKeybind(item.keybind)}</kbd>
                    </Show>
                  </div>
                )}
              </For>
            </Show>
          </Show>
        </div>
      </Show>
      <Show when={popover() === "skills"}>
        <div data-slot="prompt-skills" class="prompt-popover">
          <input
            data-slot="skills-search"
            placeholder={t("prompt.skills.search.placeholder")}
            value={skillQuery()}
            ref={(el) => queueMicrotask(() => el.focus())}
            onInput={(e) => setSkillQuery(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") (e.preventDefault(), moveActive(1))
              else if (e.key === "ArrowUp") (e.preventDefault(), moveActive(-1))
              else if (e.key === "Enter") (e.preventDefault(), selectActive())
              else if (e.key === "Escape") (e.preventDefault(), closeLists(), box.focus())
            }}
          />
          <For each={skills()}>
            {(skill, i) => (
              <div
                data-slot="popover-item"
                data-active={active() === i() ? "" : undefined}
                onMouseMove={() => setActive(i())}
                onMouseDown={(e) => {
                  e.preventDefault()
                  setActive(i())
                  selectActive()
                }}
              >
                <span data-slot="trigger">/{skill.name}</span>
                <span data-slot="description">{skill.description}</span>
              </div>
            )}
          </For>
        </div>
      </Show>
      <Show when={activeCmd()}>
        {(cmd) => (
          <div data-slot="prompt-active-command" class="prompt-chip">
            <Icon name="console" size="small" />
            <span>/{cmd().trigger}</span>
            <Show when={cmd().title !== cmd().trigger}>
              <span>{cmd().title}</span>
            </Show>
            <button type="button" aria-label={t("prompt.command.active.remove")} onClick={removeActiveCommand}>
              <Icon name="close-small" size="small" />
            </button>
          </div>
        )}
      </Show>
      <Show when={props.prompt.context.items().length}>
        <div data-slot="prompt-context" class="prompt-row">
          <For each={props.prompt.context.items()}>
            {(item) => (
              <span data-slot="context-chip" class="prompt-chip" title={item.path}>
                <FileIcon path={item.path} />
                <span>{getFilenameTruncated(item.path)}</span>
                <Show when={item.selection}>
                  {(sel) => <span>{sel().startLine === sel().endLine ? `:${sel().startLine}` : `:${sel().startLine}-${sel().endLine}`}</span>}
                </Show>
                <Show when={item.comment}>
                  <span data-slot="comment">{item.comment}</span>
                </Show>
                <button type="button" aria-label={t("prompt.context.removeFile")} onClick={() => props.prompt.context.remove(item.key)}>
                  <Icon name="close-small" size="small" />
                </button>
              </span>
            )}
          </For>
        </div>
      </Show>
      <Show when={imagesOf(props.prompt.current()).length}>
        <div data-slot="prompt-attachments" class="prompt-row">
          <For each={imagesOf(props.prompt.current())}>
            {(image: ImagePart) => (
              <span data-slot="attachment" class="prompt-attachment" title={image.filename}>
                <Show when={image.mime.startsWith("image/")} fallback={<Icon name="folder" />}>
                  <img src={image.dataUrl} alt={image.filename} width={64} height={64} />
                </Show>
                <span data-slot="attachment-name">{image.filename}</span>
                <button type="button" aria-label={t("prompt.attachment.remove")} onClick={() => removeImage(image.id)}>
                  <Icon name="close-small" size="small" />
                </button>
              </span>
            )}
          </For>
        </div>
      </Show>
      <Show when={mode() === "shell"}>
        <div data-slot="prompt-shell-mode" class="prompt-row">
          <Icon name="console" size="small" />
          <span>{t("prompt.mode.shell")}</span>
          <span class="opacity-70">{t("prompt.mode.shell.exit")}</span>
        </div>
      </Show>
      <div ref={scroller} data-slot="prompt-scroller" class="prompt-scroller">
        <div
          ref={box}
          data-component="prompt-input"
          contentEditable
          role="textbox"
          aria-multiline="true"
          aria-label={placeholder()}
          data-placeholder={placeholder()}
          data-empty={empty() ? "" : undefined}
          classList={{ "prompt-box": true, "font-mono": mode() === "shell" }}
          onInput={handleInput}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onCompositionStart={() => (composing = true)}
          onCompositionEnd={() => (composing = false)}
          onBlur={() => {
            composing = false
            if (popover() !== "skills") closeLists()
          }}
        />
      </div>
      <div data-slot="prompt-bar" class="prompt-bar">
        <Show when={mode() === "normal"}>
          {props.controls}
          <button
            type="button"
            data-slot="skills-button"
            aria-label={t("prompt.action.skills")}
            title={t("prompt.action.skills")}
            onClick={() => {
              setSkillQuery("")
              setPopover((p) => (p === "skills" ? undefined : "skills"))
            }}
          >
            <Icon name="brain" size="small" />
          </button>
        </Show>
        <Show when={mode() === "normal" && history().entries().length && empty() && !comments().length}>
          <span data-slot="history-hint" class="opacity-60">
            <kbd>↑</kbd>
            <kbd>↓</kbd> 历史记录
          </span>
        </Show>
        <VoiceInput insert={insertTranscribedText} windows={navigator.userAgent.includes("Windows")} />
        <button
          type="button"
          data-slot="prompt-submit"
          aria-label={props.working() ? t("prompt.action.stop") : t("prompt.action.send")}
          title={props.working() ? t("prompt.action.stop") : t("prompt.action.send")}
          disabled={empty() && !props.working()}
          onClick={() => (props.working() && empty() ? props.onAbort() : props.onSubmit(mode()))}
        >
          <Icon name={props.working() ? "stop" : "arrow-up"} size="small" />
        </button>
      </div>
    </div>
  )
}

const dirPart = (path: string) => {
  if (path.endsWith("/")) return path
  const i = path.lastIndexOf("/")
  return i < 0 ? "" : path.slice(0, i + 1)
}
const namePart = (path: string) => (path.endsWith("/") ? "" : path.slice(path.lastIndexOf("/") + 1))
