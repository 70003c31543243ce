// The project frame: a rail of open projects, the sidebar (project switcher, the project's
// sessions or workspaces, the file tree slot, the bottom bar) and the main area.
import { A } from "@solidjs/router"
import { createEffect, createMemo, createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js"
import { useCommand } from "../../context/command"
import { useGlobalSync } from "../../context/global-sync"
import { useLanguage } from "../../context/language"
import { useLayout } from "../../context/layout"
import type { LocalProject } from "../../context/layout-state"
import { useNotification } from "../../context/notification"
import { usePlatform } from "../../context/platform"
import { useServer } from "../../context/server"
import { Button, IconButton } from "../../ui/button"
import { TooltipKeybind, Tooltip } from "../../ui/controls"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import {
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuPortal,
  DropdownMenuRoot,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../../ui/more"
import { DialogIMBot } from "../bot"
import { DialogSettings } from "../settings/dialog-settings"
import { openProviderDialog } from "../providers/provider-dialogs"
import { UserProfileDialog } from "../profile/profile-dialog"
import { vendorServiceUrls } from "../profile/vendor"
import { DialogSkillsPlaza } from "../plaza/plaza-dialog"
import { createUnreadCount } from "../profile/unread"
import { DialogEditProject } from "../project/dialog-edit-project"
import { displayPath } from "../project/directory-path"
import { ProjectIcon, projectName } from "../project/project-icon"
import { createWorkspaceActions, WorkspaceList, type WorkspaceActions } from "./workspace-list"
import { commands } from "../../bridge/commands"
import { isDesktop } from "../../bridge/ipc"
import { DemoGuide } from "../onboarding/demo-guide"
import { Onboarding } from "../onboarding/onboarding"
import { createOnboardingRecord, openDemo } from "../onboarding/state"
import { clearProgress } from "../onboarding/tour"
import { sessionPath, useFrame } from "./frame-state"
import { markSafetyConfirmed } from "./safety"
import { startLayoutTimers } from "./layout-timers"
import { SessionList } from "./session-list"
import "./sidebar.css"

export const SIDEBAR_MIN = 244
export const DEMO_GUIDE_KEY = "zentil_demo_guide"

/** Connected providers that cost money: "agentry" only when one of its models has an input cost. */
export function hasPaidProvider(list: { all: { id: string; models?: Record<string, { cost?: { input?: number } }> }[]; connected: string[] }) {
  return list.connected.some((id) => {
    if (id !== "agentry") return true
    const provider = list.all.find((p) => p.id === id)
    return Object.values(provider?.models ?? {}).some((m) => !!m.cost?.input)
  })
}

function projectNotify(notification: ReturnType<typeof useNotification>, worktree: string): "error" | "unseen" | undefined {
  const unseen = notification.project.unseen(worktree)
  if (unseen.length === 0) return undefined
  return unseen.some((r) => r.type === "error") ? "error" : "unseen"
}

function ProjectRail() {
  const frame = useFrame()
  const layout = useLayout()
  const notification = useNotification()
  const { t } = useLanguage()
  return (
    <nav data-component="project-rail" aria-label={t("sidebar.nav.projectsAndSessions") ?? ""}>
      <For each={layout.projects.list()}>
        {(project) => (
          <Tooltip title={projectName(project)} placement="right">
            <button
              type="button"
              data-slot="rail-project"
              data-worktree={project.worktree}
              data-current={frame.current()?.worktree === project.worktree ? "" : undefined}
              onClick={() => frame.navigateToProject(project.worktree)}
            >
              <ProjectIcon project={project} notify={projectNotify(notification, project.worktree)} />
            </button>
          </Tooltip>
        )}
      </For>
      <IconButton icon="plus" variant="ghost" data-action="rail-open-project" aria-label={t("command.project.open") ?? ""} onClick={() => void frame.chooseProject()} />
    </nav>
  )
}

function ProjectSwitcher() {
  const frame = useFrame()
  const layout = useLayout()
  const globalSync = useGlobalSync()
  const notification = useNotification()
  const { t } = useLanguage()
  return (
    <DropdownMenuRoot>
      <DropdownMenuTrigger as="button" data-tour="project-switcher" data-slot="project-switcher" class="project-switcher">
        <Show when={frame.current()} fallback={<span class="opacity-70">{t("command.project.open")}</span>}>
          {(project) => (
            <>
              <ProjectIcon project={project()} size={22} notify={projectNotify(notification, project().worktree)} />
              <span class="truncate" dir="auto">
                {projectName(project())}
              </span>
            </>
          )}
        </Show>
        <Icon name="chevron-down" size="small" />
      </DropdownMenuTrigger>
      <DropdownMenuPortal>
        <DropdownMenuContent class="project-switcher-menu">
          <For each={layout.projects.list()}>
            {(project) => (
              <DropdownMenuItem data-worktree={project.worktree} onSelect={() => frame.navigateToProject(project.worktree)}>
                <ProjectIcon project={project} size={20} />
                <span class="flex min-w-0 flex-col">
                  <span class="truncate" dir="auto">{projectName(project)}</span>
                  <span class="truncate text-12-regular opacity-60">{displayPath(project.worktree, globalSync.data.path.home)}</span>
                </span>
                <Show when={frame.current()?.worktree === project.worktree}>
                  <Icon name="check-small" size="small" />
                </Show>
              </DropdownMenuItem>
            )}
          </For>
          <DropdownMenuSeparator />
          <DropdownMenuItem data-action="switcher-open-project" onSelect={() => void frame.chooseProject()}>
            <Icon name="folder-add-left" size="small" />
            {t("command.project.open")}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenuPortal>
    </DropdownMenuRoot>
  )
}

function ProjectPanel(props: { project: LocalProject; actions: WorkspaceActions }) {
  const frame = useFrame()
  const layout = useLayout()
  const globalSync = useGlobalSync()
  const dialog = useDialog()
  const command = useCommand()
  const { t } = useLanguage()
  const isGit = () => props.project.vcs === "git"
  const shown = () => frame.workspacesShown(props.project)
  return (
    <div data-component="project-panel" data-worktree={props.project.worktree} class="flex min-h-0 flex-1 flex-col">
      <header class="flex items-center gap-2 px-3 py-2">
        <div class="flex min-w-0 flex-1 flex-col">
          <span data-slot="project-name" class="truncate text-14-medium" dir="auto">
            {projectName(props.project)}
          </span>
          <span data-slot="project-path" class="truncate text-12-regular opacity-60" title={props.project.worktree}>
            {displayPath(props.project.worktree, globalSync.data.path.home)}
          </span>
        </div>
        <DropdownMenuRoot>
          <DropdownMenuTrigger as={IconButton} icon="dot-grid" variant="ghost" size="small" data-slot="project-menu" aria-label={t("common.moreOptions") ?? ""} />
          <DropdownMenuPortal>
            <DropdownMenuContent>
              <DropdownMenuItem data-action="edit-project" onSelect={() => dialog.show(() => <DialogEditProject project={props.project} />)}>
                {t("common.edit")}
              </DropdownMenuItem>
              <Show when={isGit() || layout.sidebar.workspaces(props.project.worktree)}>
                <DropdownMenuItem data-action="toggle-workspaces" onSelect={() => layout.sidebar.toggleWorkspaces(props.project.worktree)}>
                  {layout.sidebar.workspaces(props.project.worktree) ? t("sidebar.workspaces.disable") : t("sidebar.workspaces.enable")}
                </DropdownMenuItem>
              </Show>
              <DropdownMenuItem data-action="close-project" onSelect={() => frame.closeProject(props.project.worktree)}>
                {t("common.close")}
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenuPortal>
        </DropdownMenuRoot>
      </header>
      <div class="px-2 pb-1">
        <TooltipKeybind title={t("command.session.new") ?? ""} keybind={command.keybind("session.new")}>
          <A href={sessionPath(frame.routeDirectory() ?? props.project.worktree)} data-tour="new-session" data-action="new-session" class="new-session">
            <Icon name="plus-small" size="small" />
            {t("command.session.new")}
          </A>
        </TooltipKeybind>
      </div>
      <div data-slot="session-scroll" class="min-h-0 flex-1 overflow-y-auto px-2">
        <Show when={shown()} fallback={<SessionList directory={props.project.worktree} />}>
          <WorkspaceList project={props.project} actions={props.actions} />
        </Show>
      </div>
      <GettingStarted />
    </div>
  )
}

function GettingStarted() {
  const globalSync = useGlobalSync()
  const command = useCommand()
  const { t } = useLanguage()
  const show = () => globalSync.data.provider.all.length > 0 && !hasPaidProvider(globalSync.data.provider as never)
  return (
    <Show when={show()}>
      <div data-component="getting-started" class="getting-started">
        <p class="text-13-medium">{t("sidebar.gettingStarted.title")}</p>
        <p class="text-12-regular">{t("sidebar.gettingStarted.line1")}</p>
        <p class="text-12-regular">{t("sidebar.gettingStarted.line2")}</p>
        <Button size="small" onClick={() => command.trigger("provider.connect")}>
          {t("command.provider.connect")}
        </Button>
      </div>
    </Show>
  )
}

function BottomBar() {
  const dialog = useDialog()
  const platform = usePlatform()
  const command = useCommand()
  const { t } = useLanguage()
  const unread = createUnreadCount()
  const openProfile = () => {
    dialog.show(() => <UserProfileDialog deps={{ onUnreadChanged: unread.refresh }} />)
  }
  const community = () =>
    dialog.show(() => (
      <Dialog fit>
        <div data-component="community-card" class="flex flex-col items-center gap-4 p-4">
          <p>即将开放，敬请期待</p>
          <Button variant="primary" onClick={() => dialog.close()}>
            知道了
          </Button>
        </div>
      </Dialog>
    ))
  const startGuide = () => {
    try {
      localStorage.removeItem(DEMO_GUIDE_KEY)
    } catch {
      // storage unavailable: the guide starts anyway
    }
    command.trigger("demo.start")
  }
  return (
    <footer data-component="sidebar-bottom" class="sidebar-bottom">
      <div class="flex gap-2">
        <Button class="flex-1" data-tour="skills-plaza" data-action="skills-plaza" onClick={() => dialog.show(() => <DialogSkillsPlaza />)}>
          Skills 广场
        </Button>
        <Button class="flex-1" data-tour="community" data-action="community" onClick={community}>
          Zentil圈
        </Button>
      </div>
      <div class="flex items-center gap-1">
        <Tooltip title="个人中心">
          <span class="relative inline-flex">
            <IconButton icon="glasses" variant="ghost" data-tour="profile" data-action="profile" aria-label="个人中心" onClick={openProfile} />
            <Show when={unread.count() > 0}>
              <span data-slot="unread-dot" class="unread-dot" />
            </Show>
          </span>
        </Tooltip>
        <Tooltip title={t("sidebar.settings")}>
          <IconButton icon="settings-gear" variant="ghost" data-tour="settings" data-action="sidebar-settings" aria-label={t("sidebar.settings") ?? ""} onClick={() => dialog.show(() => <DialogSettings />)} />
        </Tooltip>
        <Tooltip title="IM 机器人">
          <IconButton icon="robot" variant="ghost" data-tour="im-bots" data-action="im-bots" aria-label="IM 机器人" onClick={() => dialog.show(() => <DialogIMBot />)} />
        </Tooltip>
        <DropdownMenuRoot>
          <DropdownMenuTrigger as={IconButton} icon="help" variant="ghost" data-tour="help" data-action="help" aria-label={t("sidebar.help") ?? ""} />
          <DropdownMenuPortal>
            <DropdownMenuContent>
              <DropdownMenuItem onSelect={startGuide}>新手引导</DropdownMenuItem>
              <DropdownMenuItem onSelect={() => platform.openLink(vendorServiceUrls().site)}>访问官网</DropdownMenuItem>
              <Show when={platform.showPythonSetup}>
                <DropdownMenuItem data-action="python-setup" onSelect={() => platform.showPythonSetup?.()}>
                  <Icon name="settings-gear" size="small" /> Python 环境
                </DropdownMenuItem>
              </Show>
            </DropdownMenuContent>
          </DropdownMenuPortal>
        </DropdownMenuRoot>
      </div>
    </footer>
  )
}

/** A vertical split whose top share (15%..85%) is dragged by the handle between the parts. */
function VerticalSplit(props: { top: JSX.Element; bottom: JSX.Element }) {
  const [share, setShare] = createSignal(0.5)
  let box: HTMLDivElement | undefined
  const start = (event: PointerEvent) => {
    event.preventDefault()
    const move = (e: PointerEvent) => {
      const r = box!.getBoundingClientRect()
      setShare(Math.min(0.85, Math.max(0.15, (e.clientY - r.top) / r.height)))
    }
    const up = () => {
      window.removeEventListener("pointermove", move)
      window.removeEventListener("pointerup", up)
    }
    window.addEventListener("pointermove", move)
    window.addEventListener("pointerup", up)
  }
  return (
    <div ref={box} class="flex min-h-0 flex-1 flex-col">
      <div class="flex min-h-0 flex-col" style={{ "flex-basis": `${share() * 100}%`, "flex-grow": 0, "flex-shrink": 0 }}>
        {props.top}
      </div>
      <div data-slot="split-handle" class="split-handle" onPointerDown={start} />
      <div class="flex min-h-0 flex-1 flex-col">{props.bottom}</div>
    </div>
  )
}

export function Sidebar(props: { actions: WorkspaceActions }) {
  const frame = useFrame()
  const layout = useLayout()
  const width = createMemo(() => Math.max(layout.sidebar.width(), SIDEBAR_MIN))
  const resize = (event: PointerEvent) => {
    event.preventDefault()
    const startX = event.clientX
    const startW = width()
    const move = (e: PointerEvent) => {
      const next = startW + e.clientX - startX
      if (next < SIDEBAR_MIN) return layout.sidebar.close()
      if (!layout.sidebar.opened()) layout.sidebar.open()
      layout.sidebar.resize(Math.min(next, Math.floor(window.innerWidth * 0.3)))
    }
    const up = () => {
      window.removeEventListener("pointermove", move)
      window.removeEventListener("pointerup", up)
    }
    window.addEventListener("pointermove", move)
    window.addEventListener("pointerup", up)
  }
  return (
    <aside data-component="sidebar" class="sidebar" style={{ width: `${width()}px` }}>
      <div class="px-2 pt-2">
        <ProjectSwitcher />
      </div>
      <VerticalSplit
        top={<Show when={frame.current()}>{(project) => <ProjectPanel project={project()} actions={props.actions} />}</Show>}
        bottom={<div id="sidebar-file-tree-slot" class="min-h-0 flex-1" />}
      />
      <BottomBar />
      <div data-slot="sidebar-resize" class="sidebar-resize" onPointerDown={resize} />
    </aside>
  )
}

/** The frame around every page once the server connection is up. */
export function ProjectShell(props: { children?: JSX.Element }) {
  const frame = useFrame()
  const layout = useLayout()
  const command = useCommand()
  const language = useLanguage()
  const { t } = language
  const actions = createWorkspaceActions()
  const platform = usePlatform()
  const dialog = useDialog()
  const onboarding = createOnboardingRecord()
  const handleOpenDemo = () =>
    openDemo({
      invoke: isDesktop() ? () => commands.copyDemoWorkspace() : undefined,
      setRecord: (fields) => onboarding.setRecord(fields),
      markSafetyConfirmed: (dir) => markSafetyConfirmed(dir),
      openProject: (dir) => frame.openProject(dir),
    })
  onMount(() => {
    onCleanup(actions.listen())
    onCleanup(startLayoutTimers())
  })
  // dialogs centre themselves in the area beside the sidebar
  createEffect(() => {
    const margin = layout.sidebar.opened() ? Math.max(layout.sidebar.width(), SIDEBAR_MIN) : 48
    document.documentElement.style.setProperty("--dialog-left-margin", `${margin}px`)
  })
  onCleanup(() => document.documentElement.style.removeProperty("--dialog-left-margin"))

  command.register(() => [
    { id: "sidebar.toggle", title: t("command.sidebar.toggle") ?? "", category: t("command.category.view"), keybind: "mod+b", onSelect: () => layout.sidebar.toggle() },
    { id: "project.open", title: t("command.project.open") ?? "", category: t("command.category.project"), keybind: "mod+o", onSelect: () => void frame.chooseProject() },
    { id: "provider.connect", title: t("command.provider.connect") ?? "", category: t("command.category.provider"), onSelect: () => openProviderDialog(dialog) },
    { id: "session.previous", title: t("command.session.previous") ?? "", category: t("command.category.session"), keybind: "alt+arrowup", onSelect: () => frame.navigateSessionByOffset(-1) },
    { id: "session.next", title: t("command.session.next") ?? "", category: t("command.category.session"), keybind: "alt+arrowdown", onSelect: () => frame.navigateSessionByOffset(1) },
    { id: "session.previous.unseen", title: t("command.session.previous.unseen") ?? "", category: t("command.category.session"), keybind: "shift+alt+arrowup", onSelect: () => frame.navigateSessionByUnseen(-1) },
    { id: "session.next.unseen", title: t("command.session.next.unseen") ?? "", category: t("command.category.session"), keybind: "shift+alt+arrowdown", onSelect: () => frame.navigateSessionByUnseen(1) },
    { id: "session.archive", title: t("command.session.archive") ?? "", category: t("command.category.session"), keybind: "mod+shift+backspace", disabled: !frame.routeSession(), onSelect: () => frame.archiveCurrent() },
    {
      id: "demo.start",
      title: "新手引导",
      onSelect: () => {
        clearProgress(localStorage)
        onboarding.setRecord({ demoMode: true })
      },
    },
    {
      id: "workspace.new",
      title: t("workspace.new") ?? "",
      category: t("command.category.workspace"),
      keybind: "mod+shift+w",
      disabled: !frame.workspacesShown(frame.current()),
      onSelect: () => {
        const project = frame.current()
        if (project) void actions.createWorkspace(project)
      },
    },
  ])

  return (
    <div data-component="project-shell" class="project-shell">
      <ProjectRail />
      <Show when={layout.sidebar.opened()}>
        <Sidebar actions={actions} />
      </Show>
      <div data-slot="frame-outlet" class="frame-outlet">
        <Show when={!frame.blank()}>
          <Show
            when={onboarding.record.onboarded || frame.routeDirectory() !== undefined}
            fallback={
              <Show when={onboarding.ready()}>
                <Onboarding onComplete={() => onboarding.setRecord({ onboarded: true })} onOpenProject={() => void frame.chooseProject()} onOpenDemo={handleOpenDemo} />
              </Show>
            }
          >
            {props.children}
          </Show>
        </Show>
      </div>
      <Show when={onboarding.record.demoMode}>
        <DemoGuide onClose={() => onboarding.setRecord({ demoMode: false })} onOpenLink={(url) => platform.openLink(url)} guideUrl={vendorServiceUrls().site + "/guide"} />
      </Show>
    </div>
  )
}
