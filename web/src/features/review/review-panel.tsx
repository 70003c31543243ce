// The review of a session's changes on the session page: diffs from the directory's store, open
// files and scroll position kept in the view state, comments stored and attached to the prompt.
import { createEffect, createMemo } from "solid-js"
import { useSync } from "../../context/directory-sync"
import { useLayout } from "../../context/layout"
import { viewKey } from "../../context/routes-directory"
import { promptStores } from "../prompt/prompt-store"
import { keyForItem, type ContextItem } from "../prompt/request"
import { commentStores, openFiles } from "./comments"
import { SessionReview, type LineCommentInput, type ReviewDiff } from "./session-review"

/** The prompt's context item for a line comment made in the review. */
export function reviewContextItem(input: LineCommentInput & { commentID: string }): ContextItem {
  const startLine = Math.min(input.selection.start, input.selection.end)
  const endLine = Math.max(input.selection.start, input.selection.end)
  const item: Omit<ContextItem, "key"> = {
    type: "file",
    path: input.file,
    selection: { startLine, endLine, startChar: 0, endChar: 0 },
    comment: input.comment,
    commentID: input.commentID,
    commentOrigin: "review",
    preview: input.preview,
  }
  return { ...item, key: keyForItem(item) }
}

export function ReviewPanel(props: { directory: string; sessionID: string; onViewFile?: (file: string) => void; focusedFile?: string }) {
  const sync = useSync()
  const layout = useLayout()
  // All of it follows the route: the panel stays mounted while the page moves between sessions.
  const key = () => viewKey(props.directory, props.sessionID)
  const view = () => layout.view(key())
  const comments = createMemo(() => commentStores().get(props.directory, props.sessionID))
  const prompt = () => promptStores().get(props.directory, props.sessionID)

  const diffs = createMemo(() => (sync.data.session_diff[props.sessionID] ?? []) as unknown as ReviewDiff[])
  const stored = () => layout.layout.sessionView[key()]?.reviewOpen
  const open = createMemo(() => openFiles(diffs().map((d) => d.file), stored()))

  let scroller: HTMLDivElement | undefined
  let frame: number | undefined
  const restore = () => {
    const y = view().scroll("review")?.y
    if (scroller && y !== undefined && Math.abs(scroller.scrollTop - y) > 1) scroller.scrollTop = y
  }
  createEffect(() => {
    diffs().length
    requestAnimationFrame(restore)
  })

  return (
    <SessionReview
      diffs={diffs()}
      open={open()}
      onOpenChange={(list) => view().review.setOpen(list)}
      diffStyle={layout.review.diffStyle() === "split" ? "split" : "unified"}
      onDiffStyleChange={(style) => layout.review.setDiffStyle(style)}
      onViewFile={props.onViewFile}
      focusedFile={props.focusedFile}
      comments={comments().all()}
      focusedComment={comments().focus()}
      onFocusedCommentChange={(ref) => comments().setFocus(ref)}
      onLineComment={(input) => {
        const record = comments().add({ file: input.file, selection: input.selection, comment: input.comment })
        prompt().context.add(reviewContextItem({ ...input, commentID: record.id }))
      }}
      scrollRef={(el) => {
        scroller = el
        requestAnimationFrame(restore)
      }}
      onScroll={() => {
        if (frame !== undefined) return
        frame = requestAnimationFrame(() => {
          frame = undefined
          if (scroller) view().setScroll("review", { x: 0, y: scroller.scrollTop })
        })
      }}
      onDiffRendered={restore}
      classes={{ root: "pb-40", header: "px-6", container: "px-6" }}
    />
  )
}
