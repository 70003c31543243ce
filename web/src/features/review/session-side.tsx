// The session page's file side: the file tree in the sidebar slot, AI Rewrite, and the review that
// the side panel shows while the tree is on its "changes" tab.
import { createEffect, createSignal, type JSX } from "solid-js"
import { useSync } from "../../context/directory-sync"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import { viewKey } from "../../context/routes-directory"
import { AiRewrite, rewriteContextItem } from "../ai-rewrite/ai-rewrite"
import { SidebarFiles } from "../file-tree/sidebar-files"
import { desktopFileSize, openBehindSizeGuard } from "../files/file-tabs"
import { promptStores } from "../prompt/prompt-store"
import { ReviewPanel } from "./review-panel"
import { reviewItemID } from "./session-review"

export function SessionSide(props: { directory: string; sessionID: string; children: (review: JSX.Element) => JSX.Element }) {
  const sync = useSync()
  const layout = useLayout()
  const language = useLanguage()
  const [focused, setFocused] = createSignal<string>()
  createEffect(() => void sync.session.diff(props.sessionID).catch(() => {}))

  // a changed file chosen in the tree opens alone (first time) or joins the open files, then scrolls into view
  const focusDiff = (file: string) => {
    const key = viewKey(props.directory, props.sessionID)
    const held = layout.layout.sessionView[key]?.reviewOpen ?? []
    if (!held.includes(file)) layout.view(key).review.setOpen([...held, file])
    layout.fileTree.setTab("changes")
    setFocused(file)
    let tries = 0
    const step = () => {
      const item = document.getElementById(reviewItemID(file))
      const scroller = item?.closest('[data-slot="review-scroll"]') as HTMLElement | null
      if (item && scroller) {
        const top = item.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
        scroller.scrollTop = top
        if (Math.abs(scroller.scrollTop - top) <= 1) return
      }
      if (++tries < 60) requestAnimationFrame(step)
    }
    requestAnimationFrame(step)
  }

  const review = (
    <div data-component="session-side" class="flex h-full min-h-0 flex-col">
      <ReviewPanel
        directory={props.directory}
        sessionID={props.sessionID}
        focusedFile={focused()}
        onViewFile={(file) =>
          openBehindSizeGuard(props.directory, file, desktopFileSize, () => {
            layout.fileTree.setTab("all")
            layout.tabs(viewKey(props.directory, props.sessionID)).open(`file://${file}`)
          })
        }
      />
    </div>
  )

  return (
    <>
      {props.children(review)}
      <AiRewrite label={language.t("word.preview.aiRewrite") ?? "AI Rewrite"} onAddToChat={(path, text) => promptStores().get(props.directory, props.sessionID).context.add(rewriteContextItem(path, text))} />
      <SidebarFiles directory={props.directory} sessionID={props.sessionID} onFocusDiff={focusDiff} focusedDiff={focused()} />
    </>
  )
}
