// The composer's state and behaviour, apart from its view: the signals, lists, history, keys,
// paste and drop, and the box <-> store synchronisation. It needs a reactive owner and the box
// element (given with `setBox`), not a rendered component, so it is tested on its own.
import { createEffect, createMemo, createSignal, on, onCleanup, onMount, type JSX } from "solid-js"
import type { Agent, Command } from "../../client/types"
import type { createCommand } from "../../context/command"
import type { Translate } from "../../i18n/translate"
import type { DialogStack } from "../../ui/dialog-stack"
import { showToast } from "../../ui/toast"
import { appendTranscript } from "../voice/speech"
import { droppedPaths, isAccepted, readAttachment } from "./attachments"
import { createPill, createTextFragment, focusAtEnd, getCursorPosition, isNormalized, parseFromDOM, renderEditor, scrollCursorIntoView, setCursorPosition } from "./editor-dom"
import { canNavigate, historyStep } from "./history"
import type { PromptHistory } from "./history-store"
import { emptyPrompt, imagesOf, isContentPart, isPromptEqual, promptLength, promptText, ZWSP, type Prompt } from "./parts"
import type { PromptSession } from "./prompt-store"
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
  /** Opens the "Create skill" dialog; the skills list offers it when given. */
  onCreateSkill?: () => void
  /** Controls of the prompt bar (agent, model, variant) shown in normal mode. */
  controls?: JSX.Element
  class?: string
}

export type Popover = "at" | "slash" | "skills" | undefined

/** What the state takes from the page's contexts. */
export interface PromptInputDeps {
  t: Translate
  command: Pick<ReturnType<typeof createCommand>, "options" | "trigger">
  dialog: Pick<DialogStack, "active">
}

export function createPromptInputState(props: PromptInputProps, deps: PromptInputDeps) {
  const { t, command, dialog } = deps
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
    focus: () => focusAtEnd(box),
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

  const onCompositionStart = () => (composing = true)
  const onCompositionEnd = () => (composing = false)
  const onBlur = () => {
    composing = false
    if (popover() !== "skills") closeLists()
  }
  const toggleSkills = () => {
    setSkillQuery("")
    setPopover((p) => (p === "skills" ? undefined : "skills"))
  }

  return {
    setBox: (el: HTMLDivElement) => (box = el),
    setScroller: (el: HTMLDivElement) => (scroller = el),
    api,
    popover,
    setPopover,
    active,
    setActive,
    mode,
    dragging,
    skillQuery,
    setSkillQuery,
    placeholder,
    comments,
    history,
    empty,
    atItems,
    slash,
    skills,
    activeCmd,
    closeLists,
    moveActive,
    selectActive,
    chooseMention,
    chooseSlash,
    removeImage,
    removeActiveCommand,
    insertTranscribedText,
    toggleSkills,
    handleInput,
    onKeyDown,
    onPaste,
    onCompositionStart,
    onCompositionEnd,
    onBlur,
  }
}

export type PromptInputState = ReturnType<typeof createPromptInputState>
