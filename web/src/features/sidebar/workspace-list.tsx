// A git project's workspaces in the sidebar: one collapsible group each, dragged into order,
// created, renamed, reset and deleted here.
import { A, useNavigate } from "@solidjs/router"
import { createEffect, createResource, createSignal, For, onCleanup, onMount, Show } from "solid-js"
import { useGlobalSDK } from "../../context/global-sdk"
import { useGlobalSync } from "../../context/global-sync"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import type { LocalProject } from "../../context/layout-state"
import { directoryPath } from "../../context/routes-directory"
import { Spinner } from "../../ui/basics"
import { Button, IconButton } from "../../ui/button"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import { DropdownMenuContent, DropdownMenuItem, DropdownMenuPortal, DropdownMenuRoot, DropdownMenuTrigger } from "../../ui/more"
import { createSortable, SortableList, transformStyle } from "../../ui/sortable-list"
import { dismissToast, showToast } from "../../ui/toast"
import { sessionPath, useFrame } from "./frame-state"
import { InlineEditor } from "./inline-editor"
import { SessionList } from "./session-list"
import { lastSegment, moveWorkspace, placeAfterRoot, trimSeparators, workspaceLabel, workspaceReadiness } from "../project/workspaces"


export function createWorkspaceActions() {
  const frame = useFrame()
  const globalSync = useGlobalSync()
  const sdk = useGlobalSDK()
  const layout = useLayout()
  const navigate = useNavigate()
  const { t } = useLanguage()
  const requestFailed = () => t("common.requestFailed") ?? "Request failed"

  async function createWorkspace(project: LocalProject) {
    let directory: string | undefined
    try {
      const reply = await globalSync.sdkFor(project.worktree).worktree.create({})
      directory = (reply.data as { directory?: string } | undefined)?.directory
    } catch (error) {
      showToast({ variant: "error", title: t("workspace.create.failed.title"), description: (error as Error)?.message })
      return
    }
    if (!directory) return
    // Without a start script `worktree.ready` can come before this reply: then it is not busy.
    workspaceReadiness.pending(directory)
    if (workspaceReadiness.get(directory)?.status === "pending") frame.markBusy(directory, true)
    frame.setPage("workspaceExpanded", trimSeparators(directory), true)
    if (trimSeparators(directory) !== directory) frame.setPage("workspaceExpanded", directory, true)
    frame.setPage("workspaceOrder", project.worktree, placeAfterRoot(frame.workspaceOrder(project), project.worktree, directory))
    globalSync.child(directory)
    navigate(sessionPath(directory))
    layout.mobileSidebar.hide()
  }

  async function deleteWorkspace(root: string, directory: string) {
    if (directory === root) return
    frame.markBusy(directory, true)
    try {
      await globalSync.sdkFor(root).worktree.remove({ worktreeRemoveInput: { directory } })
    } catch (error) {
      frame.markBusy(directory, false)
      showToast({ variant: "error", title: t("workspace.delete.failed.title"), description: (error as Error)?.message })
      return
    }
    frame.markBusy(directory, false)
    layout.projects.close(directory)
    layout.projects.open(root)
    if (frame.routeDirectory() === directory) navigate(directoryPath(root))
  }

  async function resetWorkspace(root: string, directory: string) {
    if (directory === root) return
    frame.markBusy(directory, true)
    const progress = showToast({ persistent: true, title: t("workspace.resetting.title"), description: t("workspace.resetting.description") })
    const client = globalSync.sdkFor(directory)
    const sessions = await client.session.list({}).then((r) => r.data ?? [], () => [])
    try {
      await globalSync.sdkFor(root).worktree.reset({ worktreeResetInput: { directory } })
    } catch (error) {
      showToast({ variant: "error", title: t("workspace.reset.failed.title"), description: (error as Error)?.message })
      frame.markBusy(directory, false)
      dismissToast(progress)
      return
    }
    const stamp = Date.now()
    await Promise.all(
      sessions.filter((s) => !s.time?.archived).map((s) => client.session.update({ sessionID: s.id, time: { archived: stamp } }).catch(() => {})),
    )
    await client.instance.dispose({}).catch(() => {})
    frame.markBusy(directory, false)
    dismissToast(progress)
    showToast({
      title: t("workspace.reset.success.title"),
      description: t("workspace.reset.success.description"),
      actions: [
        { label: t("command.session.new") ?? "", onClick: () => { navigate(sessionPath(directory)); layout.mobileSidebar.hide() } },
        { label: t("common.dismiss") ?? "", onClick: "dismiss" },
      ],
    })
  }

  function renameWorkspace(directory: string, name: string, projectID?: string, branch?: string) {
    frame.setPage("workspaceName", trimSeparators(directory), name)
    if (projectID && branch) frame.setPage("workspaceBranchName", projectID, (held) => ({ ...held, [branch]: name }))
  }

  /** Follows readiness events of the workspaces this page created. */
  function listen() {
    return sdk.event.listen((name, event) => {
      if (event.type !== "worktree.ready" && event.type !== "worktree.failed") return
      const directory = event.properties?.directory ?? name
      frame.markBusy(directory, false)
      if (event.type === "worktree.ready") workspaceReadiness.ready(directory)
      else workspaceReadiness.failed(directory, event.properties?.message || requestFailed())
    })
  }

  return { createWorkspace, deleteWorkspace, resetWorkspace, renameWorkspace, listen }
}

export type WorkspaceActions = ReturnType<typeof createWorkspaceActions>

function StatusLine(props: { directory: string; onLoading?: (loading: boolean) => void }) {
  const globalSync = useGlobalSync()
  const { t } = useLanguage()
  const [status] = createResource(() => props.directory, async (dir) => (await globalSync.sdkFor(dir).file.status({})).data ?? [])
  createEffect(() => props.onLoading?.(status.loading))
  return (
    <p data-slot="workspace-status">
      {status.loading
        ? t("workspace.status.checking")
        : status.error
          ? t("workspace.status.error")
          : (status() as unknown[]).length > 0
            ? t("workspace.status.dirty")
            : t("workspace.status.clean")}
    </p>
  )
}

function DialogDeleteWorkspace(props: { directory: string; onConfirm: () => void }) {
  const dialog = useDialog()
  const { t } = useLanguage()
  const [loading, setLoading] = createSignal(true)
  return (
    <Dialog title={t("workspace.delete.title")}>
      <div class="flex flex-col gap-3">
        <p>{t("workspace.delete.confirm", { name: lastSegment(props.directory) })}</p>
        <StatusLine directory={props.directory} onLoading={setLoading} />
        <div class="flex justify-end gap-2">
          <Button onClick={() => dialog.close()}>{t("common.cancel")}</Button>
          <Button variant="primary" data-action="confirm-delete-workspace" disabled={loading()} onClick={() => { dialog.close(); props.onConfirm() }}>
            {t("workspace.delete.button")}
          </Button>
        </div>
      </div>
    </Dialog>
  )
}

function DialogResetWorkspace(props: { directory: string; onConfirm: () => void }) {
  const dialog = useDialog()
  const globalSync = useGlobalSync()
  const { t } = useLanguage()
  const [loading, setLoading] = createSignal(true)
  const active = () => globalSync.child(props.directory, { bootstrap: false })[0].session.filter((s) => !s.time?.archived && !s.parentID).length
  const archived = () =>
    active() === 0 ? t("workspace.reset.archived.none") : active() === 1 ? t("workspace.reset.archived.one") : t("workspace.reset.archived.many", { count: active() })
  return (
    <Dialog title={t("workspace.reset.title")}>
      <div class="flex flex-col gap-3">
        <p>{t("workspace.reset.confirm", { name: lastSegment(props.directory) })}</p>
        <StatusLine directory={props.directory} onLoading={setLoading} />
        <p>{archived()}</p>
        <p class="opacity-70">{t("workspace.reset.note")}</p>
        <div class="flex justify-end gap-2">
          <Button onClick={() => dialog.close()}>{t("common.cancel")}</Button>
          <Button variant="primary" data-action="confirm-reset-workspace" disabled={loading()} onClick={() => { dialog.close(); props.onConfirm() }}>
            {t("workspace.reset.button")}
          </Button>
        </div>
      </div>
    </Dialog>
  )
}

function WorkspaceGroup(props: { project: LocalProject; directory: string; actions: WorkspaceActions }) {
  const frame = useFrame()
  const globalSync = useGlobalSync()
  const dialog = useDialog()
  const { t } = useLanguage()
  const sortable = createSortable(props.directory)
  const [editing, setEditing] = createSignal(false)
  const root = () => props.directory === props.project.worktree
  const busy = () => frame.busy().has(trimSeparators(props.directory))
  const failed = () => {
    const entry = workspaceReadiness.get(props.directory)
    return entry?.status === "failed" ? entry.message : undefined
  }
  const expanded = () => frame.workspaceExpanded(props.project, props.directory)
  const branch = () => globalSync.child(props.directory, { bootstrap: false })[0].vcs?.branch
  const label = () =>
    workspaceLabel({
      directory: props.directory,
      names: frame.page.workspaceName,
      branchNames: frame.page.workspaceBranchName,
      projectID: props.project.id,
      branch: branch(),
    })
  createEffect(() => {
    if (expanded() || frame.routeDirectory() === props.directory) globalSync.child(props.directory)
  })
  const toggle = () => {
    const next = !expanded()
    if (!next) setEditing(false)
    frame.setPage("workspaceExpanded", trimSeparators(props.directory), next)
  }
  return (
    <section
      ref={sortable.ref}
      data-component="workspace"
      data-directory={props.directory}
      data-root={root() ? "" : undefined}
      data-busy={busy() ? "" : undefined}
      data-dragging={sortable.isActiveDraggable ? "" : undefined}
      class="workspace-group"
      style={transformStyle(sortable.transform)}
    >
      <header data-slot="workspace-header" class="flex items-center gap-1" {...sortable.dragActivators}>
        <Show when={busy()} fallback={<Icon name="branch" size="small" />}>
          <Spinner />
        </Show>
        <span data-slot="workspace-type" class="opacity-60">
          {root() ? t("workspace.type.local") : t("workspace.type.sandbox")}
        </span>
        <Show
          when={!editing()}
          fallback={
            <InlineEditor
              value={label()}
              onSave={(name) => props.actions.renameWorkspace(props.directory, name, props.project.id, branch())}
              onClose={() => setEditing(false)}
            />
          }
        >
          <span
            data-slot="workspace-label"
            class="min-w-0 flex-1 truncate"
            dir="auto"
            onDblClick={() => !root() && setEditing(true)}
          >
            {label()}
          </span>
        </Show>
        <Show when={!root()}>
          <DropdownMenuRoot>
            <DropdownMenuTrigger as={IconButton} icon="dot-grid" variant="ghost" size="small" data-slot="workspace-menu" aria-label={t("common.moreOptions") ?? ""} />
            <DropdownMenuPortal>
              <DropdownMenuContent>
                <DropdownMenuItem data-action="rename-workspace" onSelect={() => setEditing(true)}>
                  {t("common.rename")}
                </DropdownMenuItem>
                <DropdownMenuItem
                  data-action="reset-workspace"
                  disabled={busy()}
                  onSelect={() => dialog.show(() => <DialogResetWorkspace directory={props.directory} onConfirm={() => void props.actions.resetWorkspace(props.project.worktree, props.directory)} />)}
                >
                  {t("common.reset")}
                </DropdownMenuItem>
                <DropdownMenuItem
                  data-action="delete-workspace"
                  disabled={busy()}
                  onSelect={() => dialog.show(() => <DialogDeleteWorkspace directory={props.directory} onConfirm={() => void props.actions.deleteWorkspace(props.project.worktree, props.directory)} />)}
                >
                  {t("common.delete")}
                </DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenuPortal>
          </DropdownMenuRoot>
        </Show>
        <IconButton
          icon={expanded() ? "chevron-down" : "chevron-right"}
          variant="ghost"
          size="small"
          data-slot="workspace-toggle"
          aria-expanded={expanded()}
          aria-label={label()}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={toggle}
        />
      </header>
      <Show when={failed()}>{(message) => <p data-slot="workspace-failed" class="workspace-failed">{message()}</p>}</Show>
      <Show when={expanded() || frame.routeDirectory() === props.directory}>
        <div data-slot="workspace-body" class="pl-2">
          <A href={sessionPath(props.directory)} data-slot="workspace-new-session" class="session-item">
            {t("command.session.new")}
          </A>
          <SessionList directory={props.directory} />
        </div>
      </Show>
    </section>
  )
}

export function WorkspaceList(props: { project: LocalProject; actions: WorkspaceActions }) {
  const frame = useFrame()
  const globalSync = useGlobalSync()
  const { t } = useLanguage()
  const order = () => frame.workspaceOrder(props.project)
  const label = (directory: string) =>
    workspaceLabel({
      directory,
      names: frame.page.workspaceName,
      branchNames: frame.page.workspaceBranchName,
      projectID: props.project.id,
      branch: globalSync.child(directory, { bootstrap: false })[0].vcs?.branch,
    })
  onMount(() => onCleanup(props.actions.listen()))
  return (
    <div data-component="workspaces" class="flex flex-col gap-1">
      <Button variant="ghost" size="small" icon="plus-small" data-action="new-workspace" onClick={() => void props.actions.createWorkspace(props.project)}>
        {t("workspace.new")}
      </Button>
      <SortableList
        ids={order()}
        axis="y"
        onActive={(id) => frame.setPage("activeWorkspace", id)}
        onMove={(moved, over) => frame.setPage("workspaceOrder", props.project.worktree, moveWorkspace(order(), moved, over))}
        overlay={(directory) => (
          <div data-slot="workspace-overlay" class="workspace-overlay">
            {directory === props.project.worktree ? t("workspace.type.local") : t("workspace.type.sandbox")} : {label(directory)}
          </div>
        )}
      >
        <For each={order()}>{(directory) => <WorkspaceGroup project={props.project} directory={directory} actions={props.actions} />}</For>
      </SortableList>
    </div>
  )
}
