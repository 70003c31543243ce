import { createEffect, on, onCleanup, onMount } from "solid-js"
import { useGlobalSDK } from "./global-sdk"
import { useGlobalSync } from "./global-sync"
import { onWindowClosing } from "../platform/storage"
import { createLayoutStore, type LayoutStore } from "./layout-store"
import type { PersistTargets } from "./record-store"
import { useServer } from "./server"
import { createSimpleContext } from "../ui/simple-context"

export { getAvatarColors } from "./layout-state"

function createLayout(props: { persist: PersistTargets }): LayoutStore {
  const server = useServer()
  const globalSync = useGlobalSync()
  const sdk = useGlobalSDK()
  const layout = createLayoutStore({ persist: props.persist, server, globalSync, client: sdk.client })

  createEffect(
    on(
      () => [server.projects.list().map((p) => p.worktree).join("\n"), globalSync.data.project.length] as const,
      () => {
        layout.foldRoots()
        layout.assignColors()
      },
    ),
  )
  createEffect(() => {
    if (globalSync.data.ready) layout.mirrorIcons()
  })
  onMount(() => {
    for (const project of server.projects.list()) void globalSync.project.loadSessions(project.worktree)
    const onHide = () => layout.flushScroll()
    const onVisibility = () => {
      if (document.visibilityState === "hidden") layout.flushScroll()
    }
    window.addEventListener("pagehide", onHide)
    document.addEventListener("visibilitychange", onVisibility)
    const stopClosing = onWindowClosing(onHide)
    onCleanup(() => {
      stopClosing()
      window.removeEventListener("pagehide", onHide)
      document.removeEventListener("visibilitychange", onVisibility)
    })
  })
  onCleanup(() => layout.dispose())
  return layout
}

export const { provider: LayoutProvider, use: useLayout } = createSimpleContext({ name: "Layout", init: createLayout })
