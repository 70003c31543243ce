// The review of a session's changes: one collapsible item per changed file with its diff,
// unified or split, line selection with a comment editor, and anchors for existing comments.
import { createEffect, createMemo, createSignal, For, on, onCleanup, Show } from "solid-js"
import { checksum } from "../../context/persist"
import { DiffChanges } from "../../ui/diff-changes"
import { FileIcon } from "../../ui/file-icon"
import { Icon } from "../../ui/icon"
import { useUiI18n } from "../../ui/i18n"
import { Diff } from "../viewers/viewers"
import { changeLabel, rangeLabel, commentPreview, type CommentRef, type LineComment, type LineRange, type Side } from "./comments"

export interface ReviewDiff {
  file: string
  before?: string
  after?: string
  additions?: number
  deletions?: number
}

export interface LineCommentInput {
  file: string
  selection: LineRange
  comment: string
  preview: string
}

export interface SessionReviewProps {
  diffs: ReviewDiff[]
  open?: string[]
  onOpenChange?: (open: string[]) => void
  diffStyle?: "unified" | "split"
  onDiffStyleChange?: (style: "unified" | "split") => void
  onViewFile?: (file: string) => void
  focusedFile?: string
  onLineComment?: (input: LineCommentInput) => void
  comments?: LineComment[]
  focusedComment?: CommentRef
  onFocusedCommentChange?: (ref: CommentRef | undefined) => void
  scrollRef?: (el: HTMLDivElement) => void
  onScroll?: (event: Event) => void
  onDiffRendered?: () => void
  classes?: { root?: string; header?: string; container?: string }
}

export const reviewItemID = (file: string) => `session-review-diff-${checksum(file) ?? ""}`

function splitPath(path: string) {
  const at = path.lastIndexOf("/")
  return at < 0 ? { dir: "", name: path } : { dir: path.slice(0, at + 1), name: path.slice(at + 1) }
}

/** The rendered rows of a diff item, inside the renderer's shadow root. */
function rowsOf(item: HTMLElement): Element[] {
  const host = item.querySelector("diffs-container") as HTMLElement | null
  const root = host?.shadowRoot ?? item
  return [...root.querySelectorAll("[data-line]")]
}

/** The row of a line, preferring rows of that line on the range's side, then the lowest on screen. */
function rowFor(item: HTMLElement, line: number, side: Side = "additions"): HTMLElement | undefined {
  const n = String(line)
  const rows = rowsOf(item) as HTMLElement[]
  const own = rows.filter((el) => el.getAttribute("data-line") === n)
  const sided = own.filter((el) => sideOf(el) === side)
  const pool = sided.length ? sided : own.length ? own : rows.filter((el) => el.getAttribute("data-alt-line") === n)
  return pool.sort((a, b) => b.getBoundingClientRect().top - a.getBoundingClientRect().top)[0]
}

/** The side of a rendered row: by its line type, else by the column it stands in. */
function sideOf(row: HTMLElement): Side {
  const type = row.getAttribute("data-line-type")
  if (type === "change-deletion") return "deletions"
  if (type === "change-addition" || type === "change-additions") return "additions"
  return row.closest("[data-deletions]") ? "deletions" : "additions"
}

function markCommented(item: HTMLElement, ranges: LineRange[]) {
  for (const el of rowsOf(item)) {
    const line = Number(el.getAttribute("data-line"))
    const hit = ranges.some((r) => line >= Math.min(r.start, r.end) && line <= Math.max(r.start, r.end))
    if (hit) el.setAttribute("data-comment-selected", "")
    else el.removeAttribute("data-comment-selected")
  }
}

export function SessionReview(props: SessionReviewProps) {
  const i18n = useUiI18n()
  const t = (key: string, params?: Record<string, number>) => i18n.t(key, params) ?? key
  const [ownOpen, setOwnOpen] = createSignal<string[]>(props.diffs.length <= 10 ? props.diffs.map((d) => d.file) : [])
  const open = () => props.open ?? ownOpen()
  const setOpen = (list: string[]) => (props.onOpenChange ? props.onOpenChange(list) : setOwnOpen(list))
  const toggle = (file: string) => setOpen(open().includes(file) ? open().filter((f) => f !== file) : [...open(), file])
  const [popover, setPopover] = createSignal<string>()
  let scroller: HTMLDivElement | undefined

  // Focusing a comment: open its file, show its popover, centre it once rendered.
  let generation = 0
  createEffect(
    on(
      () => props.focusedComment,
      (ref) => {
        if (!ref) return
        const mine = ++generation
        setPopover(ref.id)
        if (!open().includes(ref.file)) setOpen([...open(), ref.file])
        let tries = 0
        const step = () => {
          if (mine !== generation || !scroller) return
          const anchor = scroller.querySelector(`[data-comment-id="${CSS.escape(ref.id)}"]`) as HTMLElement | null
          const visible = anchor && anchor.style.pointerEvents !== "none" && anchor.style.opacity !== "0" && anchor.dataset.placed === "true"
          const target = visible ? anchor : (scroller.querySelector(`#${CSS.escape(reviewItemID(ref.file))}`) as HTMLElement | null)
          if (target) {
            const box = target.getBoundingClientRect()
            const view = scroller.getBoundingClientRect()
            const offset = box.top - view.top
            scroller.scrollTop = Math.max(0, scroller.scrollTop + offset - view.height / 2 + box.height / 2)
          }
          if (visible || ++tries >= 120) {
            requestAnimationFrame(() => mine === generation && props.onFocusedCommentChange?.(undefined))
            return
          }
          requestAnimationFrame(step)
        }
        requestAnimationFrame(step)
      },
    ),
  )

  return (
    <div data-component="session-review" class={`flex h-full min-h-0 flex-col ${props.classes?.root ?? ""}`}>
      <div data-slot="review-header" class={`flex flex-wrap items-center gap-2 py-2 ${props.classes?.header ?? ""}`}>
        <span class="whitespace-nowrap text-14-medium">{t("ui.sessionReview.title")}</span>
        <span class="flex-1" />
        <Show when={props.onDiffStyleChange}>
          <div data-slot="review-style" role="radiogroup" class="flex rounded border border-[var(--border-base)]">
            <For each={["unified", "split"] as const}>
              {(style) => (
                <button
                  type="button"
                  role="radio"
                  data-style={style}
                  aria-checked={(props.diffStyle ?? "unified") === style}
                  class="whitespace-nowrap px-2 text-12-regular aria-checked:bg-[var(--surface-raised-strong)]"
                  onClick={() => props.onDiffStyleChange?.(style)}
                >
                  {t(`ui.sessionReview.diffStyle.${style}`)}
                </button>
              )}
            </For>
          </div>
        </Show>
        <button
          type="button"
          data-action="review-toggle-all"
          class="whitespace-nowrap px-2 text-12-regular"
          onClick={() => setOpen(open().length > 0 ? [] : props.diffs.map((d) => d.file))}
        >
          {open().length > 0 ? t("ui.sessionReview.collapseAll") : t("ui.sessionReview.expandAll")}
        </button>
      </div>
      <div
        ref={(el) => {
          scroller = el
          props.scrollRef?.(el)
        }}
        data-slot="review-scroll"
        class={`min-h-0 flex-1 overflow-auto ${props.classes?.container ?? ""}`}
        onScroll={(e) => props.onScroll?.(e)}
      >
        <For each={props.diffs}>
          {(diff) => (
            <ReviewItem
              diff={diff}
              open={open().includes(diff.file)}
              onToggle={() => toggle(diff.file)}
              selected={props.focusedFile === diff.file}
              diffStyle={props.diffStyle ?? "unified"}
              onViewFile={props.onViewFile}
              onLineComment={props.onLineComment}
              comments={(props.comments ?? []).filter((c) => c.file === diff.file)}
              popover={popover()}
              setPopover={setPopover}
              onRendered={() => props.onDiffRendered?.()}
              t={t}
            />
          )}
        </For>
      </div>
    </div>
  )
}

function ReviewItem(props: {
  diff: ReviewDiff
  open: boolean
  onToggle: () => void
  selected: boolean
  diffStyle: "unified" | "split"
  onViewFile?: (file: string) => void
  onLineComment?: (input: LineCommentInput) => void
  comments: LineComment[]
  popover: string | undefined
  setPopover: (id: string | undefined) => void
  onRendered: () => void
  t: (key: string, params?: Record<string, number>) => string
}) {
  const parts = () => splitPath(props.diff.file)
  const label = () => changeLabel(props.diff)
  const [range, setRange] = createSignal<LineRange>()
  const [draft, setDraft] = createSignal("")
  const [hovered, setHovered] = createSignal<LineRange>()
  const [positions, setPositions] = createSignal<Record<string, number>>({})
  const [editorTop, setEditorTop] = createSignal<number>()
  const [rendered, setRendered] = createSignal(0)
  let item: HTMLDivElement | undefined
  let body: HTMLDivElement | undefined
  let area: HTMLTextAreaElement | undefined

  // Options stay the same object while the item lives, so the diff is not rendered again on each change.
  const options = createMemo(() =>
    props.onLineComment
      ? {
          enableLineSelection: true,
          onLineSelectionEnd: (next: LineRange | null) => {
            if (!next) return
            setRange({ ...next })
            setDraft("")
          },
        }
      : {},
  )

  const place = () => {
    if (!item || !body) return
    // anchors stand in the body, below the sticky header
    const base = body.getBoundingClientRect().top
    const at = (line: number, side?: Side) => {
      const row = rowFor(item!, line, side)
      if (!row) return undefined
      const box = row.getBoundingClientRect()
      // a row not laid out yet (hidden panel, diff still drawing) has no place to give
      if (box.height === 0) return undefined
      return box.top - base + Math.max(0, (box.height - 20) / 2)
    }
    const next: Record<string, number> = {}
    for (const c of props.comments) {
      const a = at(c.selection.start, c.selection.side)
      const b = at(c.selection.end, c.selection.endSide ?? c.selection.side)
      const top = a === undefined ? b : b === undefined ? a : Math.max(a, b)
      if (top !== undefined) next[c.id] = top
    }
    setPositions(next)
    const r = range()
    if (r) setEditorTop((at(Math.max(r.start, r.end), r.start > r.end ? r.side : (r.endSide ?? r.side)) ?? 0) + 24)
    const marks = [...props.comments.map((c) => c.selection), ...(hovered() ? [hovered()!] : [])]
    markCommented(item, marks)
    fit()
  }
  // The editor and an open comment stand over the diff; near its end they would run over the next
  // file's header, so the body grows below the diff by what they reach past it.
  const [room, setRoom] = createSignal(0)
  const fit = () => {
    if (!body) return
    const drawn = (body.firstElementChild as HTMLElement | null)?.offsetHeight ?? 0
    const top = body.getBoundingClientRect().top
    let reach = 0
    for (const el of body.querySelectorAll<HTMLElement>('[data-component="line-comment-editor"], [data-slot="line-comment-popover"]'))
      reach = Math.max(reach, el.getBoundingClientRect().bottom - top + 8)
    setRoom(Math.max(0, Math.ceil(reach - drawn)))
  }
  createEffect(
    on([() => props.comments.length, rendered, range, hovered, () => props.open, () => props.popover], () => requestAnimationFrame(place)),
  )
  // Rows move whenever the body changes size: the diff drawn late, its panel shown, lines wrapped again.
  const resized = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(() => requestAnimationFrame(place))
  onCleanup(() => resized?.disconnect())
  createEffect(
    on(range, (r) => {
      if (r) requestAnimationFrame(() => area?.focus())
    }),
  )

  // Pressing on a code line and releasing on another selects that range (the renderer itself
  // selects from the line-number column).
  let pressed: { line: number; side: Side } | undefined
  const lineAt = (event: PointerEvent) => {
    const row = event.composedPath().find((el) => el instanceof HTMLElement && el.hasAttribute("data-line")) as HTMLElement | undefined
    if (!row) return undefined
    const line = Number(row.getAttribute("data-line"))
    if (!Number.isFinite(line) || line < 1) return undefined
    return { line, side: sideOf(row) }
  }
  const onPointerDown = (event: PointerEvent) => {
    pressed = props.onLineComment && event.button === 0 ? lineAt(event) : undefined
  }
  const onPointerUp = (event: PointerEvent) => {
    const start = pressed
    pressed = undefined
    if (!start) return
    const end = lineAt(event) ?? start
    setRange({ start: start.line, end: end.line, side: start.side, endSide: end.side !== start.side ? end.side : undefined })
    setDraft("")
  }

  const submit = () => {
    const r = range()
    const text = draft().trim()
    if (!r || !text) return
    props.onLineComment?.({
      file: props.diff.file,
      selection: r,
      comment: text,
      preview: commentPreview(props.diff.before, props.diff.after, r),
    })
    setRange(undefined)
    setDraft("")
  }

  return (
    <div
      ref={item}
      id={reviewItemID(props.diff.file)}
      data-slot="review-item"
      data-file={props.diff.file}
      data-open={props.open ? "true" : "false"}
      data-selected={props.selected ? "" : undefined}
      class="relative border-b border-[var(--border-weak-base)]"
    >
      <div
        data-slot="review-item-header"
        role="button"
        tabindex="0"
        aria-expanded={props.open}
        class="sticky top-0 z-10 flex cursor-pointer items-center gap-1 bg-[var(--background-base)] px-2 py-1"
        onClick={props.onToggle}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault()
            props.onToggle()
          }
        }}
      >
        <Icon name={props.open ? "chevron-down" : "chevron-right"} size="small" />
        <FileIcon path={props.diff.file} class="size-4" />
        <Show when={parts().dir}>
          <span data-slot="review-dir" class="truncate text-[var(--text-weak)]">{`\u202A${parts().dir}\u202C`}</span>
        </Show>
        <span data-slot="review-name" class="truncate">{parts().name}</span>
        <Show when={props.onViewFile}>
          <button
            type="button"
            data-action="review-view-file"
            aria-label="View file"
            class="ml-1 text-12-regular text-[var(--text-weak)]"
            onClick={(e) => {
              e.stopPropagation()
              props.onViewFile?.(props.diff.file)
            }}
          >
            👁
          </button>
        </Show>
        <span class="flex-1" />
        <Show
          when={label() === "counts"}
          fallback={
            <span data-slot="review-change" data-change={label()} class="text-12-regular">
              {label() === "added" ? props.t("ui.sessionReview.change.added") : props.t("ui.sessionReview.change.removed")}
            </span>
          }
        >
          <DiffChanges changes={{ additions: props.diff.additions ?? 0, deletions: props.diff.deletions ?? 0 }} />
        </Show>
      </div>
      <Show when={props.open}>
        <div
          ref={(el) => {
            if (body) resized?.unobserve(body)
            body = el
            resized?.observe(el)
          }}
          data-slot="review-item-body"
          class="relative"
          style={{ "padding-bottom": `${room()}px` }}
          onPointerDown={onPointerDown}
          onPointerUp={onPointerUp}
        >
          <Diff
            before={{ name: props.diff.file, contents: props.diff.before ?? "" }}
            after={{ name: props.diff.file, contents: props.diff.after ?? "" }}
            diffStyle={props.diffStyle}
            options={options()}
            onRendered={() => {
              setRendered((n) => n + 1)
              props.onRendered()
            }}
          />
          <For each={props.comments}>
            {(comment) => (
              <div
                data-slot="line-comment"
                data-comment-id={comment.id}
                data-placed={positions()[comment.id] !== undefined ? "true" : "false"}
                class="absolute right-2 z-20"
                style={positions()[comment.id] === undefined ? { top: "0px", opacity: "0", "pointer-events": "none" } : { top: `${positions()[comment.id]}px` }}
                onMouseEnter={() => setHovered(comment.selection)}
                onMouseLeave={() => setHovered(undefined)}
              >
                <button
                  type="button"
                  data-action="line-comment-toggle"
                  aria-label={props.t("ui.lineComment.label.prefix") + rangeLabel(comment.selection, props.t) + props.t("ui.lineComment.label.suffix")}
                  class="flex size-5 items-center justify-center rounded bg-[var(--surface-warning-strong)]"
                  onClick={() => props.setPopover(props.popover === comment.id ? undefined : comment.id)}
                >
                  <Icon name="speech-bubble" size="small" />
                </button>
                <Show when={props.popover === comment.id}>
                  <div data-slot="line-comment-popover" class="absolute right-6 top-0 w-64 rounded border border-[var(--border-base)] bg-[var(--surface-raised-base)] p-2 shadow">
                    <div class="text-12-medium">
                      {props.t("ui.lineComment.label.prefix") + rangeLabel(comment.selection, props.t) + props.t("ui.lineComment.label.suffix")}
                    </div>
                    <div data-slot="line-comment-text" class="whitespace-pre-wrap text-12-regular">{comment.comment}</div>
                  </div>
                </Show>
              </div>
            )}
          </For>
          <Show when={range()}>
            {(r) => (
              <div
                data-component="line-comment-editor"
                class="absolute left-8 right-8 z-30 rounded border border-[var(--border-warning-base)] bg-[var(--surface-raised-base)] p-2 shadow"
                style={{ top: `${editorTop() ?? 0}px` }}
                onClick={() => area?.focus()}
              >
                <div data-slot="line-comment-label" class="text-12-medium">
                  {props.t("ui.lineComment.editorLabel.prefix") + rangeLabel(r(), props.t) + props.t("ui.lineComment.editorLabel.suffix")}
                </div>
                <textarea
                  ref={area}
                  rows={3}
                  class="w-full resize-none rounded border border-[var(--border-base)] bg-transparent p-1 text-12-regular"
                  placeholder={props.t("ui.lineComment.placeholder")}
                  value={draft()}
                  onInput={(e) => setDraft(e.currentTarget.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                      e.preventDefault()
                      submit()
                    } else if (e.key === "Escape") {
                      e.preventDefault()
                      e.stopPropagation()
                      setRange(undefined)
                    }
                  }}
                />
                <div class="mt-1 flex justify-end gap-2">
                  <button type="button" data-action="line-comment-cancel" class="px-2 text-12-regular" onClick={() => setRange(undefined)}>
                    {props.t("ui.common.cancel")}
                  </button>
                  <button
                    type="button"
                    data-action="line-comment-submit"
                    class="rounded bg-[var(--button-primary-base,#2563eb)] px-2 text-12-medium text-white disabled:opacity-50"
                    disabled={!draft().trim()}
                    onClick={submit}
                  >
                    {props.t("ui.lineComment.submit")}
                  </button>
                </div>
              </div>
            )}
          </Show>
        </div>
      </Show>
    </div>
  )
}
