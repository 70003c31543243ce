// A directory's sessions in the sidebar: status marks, in-place rename, the menu, prefetch on hover
// and focus, placeholders while loading, and "Load more".
import { HoverCard } from "@kobalte/core/hover-card"
import { A } from "@solidjs/router"
import { createSignal, For, onCleanup, Show } from "solid-js"
import type { Session } from "../../client/types"
import { useGlobalSync } from "../../context/global-sync"
import { useLanguage } from "../../context/language"
import { useNotification } from "../../context/notification"
import { directoryPath } from "../../context/routes-directory"
import { Button, IconButton } from "../../ui/button"
import { Spinner } from "../../ui/basics"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { DropdownMenuContent, DropdownMenuItem, DropdownMenuPortal, DropdownMenuRoot, DropdownMenuTrigger } from "../../ui/more"
import { useFrame } from "./frame-state"
import { InlineEditor } from "./inline-editor"

export const HOVER_PREFETCH_MS = 200

const AGENT_COLORS: Record<string, string> = {
  ask: "var(--icon-agent-ask-base)",
  build: "var(--icon-agent-build-base)",
  docs: "var(--icon-agent-docs-base)",
  plan: "var(--icon-agent-plan-base)",
}

function StatusMark(props: { directory: string; session: Session }) {
  const globalSync = useGlobalSync()
  const notification = useNotification()
  const child = () => globalSync.child(props.directory, { bootstrap: false })[0]
  const permission = () => {
    const c = child()
    if ((c.permission[props.session.id] ?? []).length > 0) return true
    return c.session.some((s) => s.parentID === props.session.id && (c.permission[s.id] ?? []).length > 0)
  }
  const busy = () => ["busy", "retry"].includes(child().session_status[props.session.id]?.type ?? "") && !permission()
  const unseen = () => notification.session.unseen(props.session.id)
  const agentColor = () => {
    const messages = child().message[props.session.id] ?? []
    const last = [...messages].reverse().find((m) => m.role === "user")
    const name = last?.agent?.toLowerCase()
    const agent = child().agent.find((a) => a.name.toLowerCase() === name) as { color?: string } | undefined
    return agent?.color ?? (name ? AGENT_COLORS[name] : undefined) ?? "var(--icon-weak-base, var(--icon-base))"
  }
  const kind = () =>
    busy() ? "busy" : permission() ? "permission" : unseen().some((r) => r.type === "error") ? "error" : unseen().length > 0 ? "unseen" : "agent"
  return (
    <span data-slot="session-mark" data-kind={kind()} class="inline-flex h-4 w-4 shrink-0 items-center justify-center">
      <Show when={kind() === "busy"} fallback={<span class="session-dot" style={{ background: kind() === "agent" ? agentColor() : undefined }} />}>
        <Spinner />
      </Show>
    </span>
  )
}

/** Runs `action` once the pointer has stayed `delay` ms; leaving earlier cancels it. */
export function createHoverDelay(action: () => void, delay = HOVER_PREFETCH_MS) {
  let timer: ReturnType<typeof setTimeout> | undefined
  const leave = () => clearTimeout(timer)
  onCleanup(leave)
  return {
    enter: () => {
      clearTimeout(timer)
      timer = setTimeout(action, delay)
    },
    leave,
  }
}

const PENDING_MESSAGE_KEY = "agentry.pendingMessage"

/** The hover card's list of a session's user messages; choosing one goes to it. */
function SessionPreview(props: { directory: string; session: Session }) {
  const globalSync = useGlobalSync()
  const frame = useFrame()
  const { t } = useLanguage()
  const store = () => globalSync.child(props.directory, { bootstrap: false })[0]
  const messages = () => store().message[props.session.id]
  const label = (id: string) => {
    const part = (store().part[id] ?? []).find((p) => p.type === "text" && !p.synthetic && !p.ignored)
    return typeof part?.text === "string" ? part.text.replace(/\s+/g, " ").trim().slice(0, 120) : ""
  }
  const choose = (messageID: string) => {
    if (frame.routeSession() === props.session.id) {
      history.replaceState(history.state, "", `#message-${messageID}`)
      dispatchEvent(new HashChangeEvent("hashchange"))
      return
    }
    try {
      sessionStorage.setItem(PENDING_MESSAGE_KEY, `${props.session.id}|${messageID}`)
    } catch {
      // without session storage the session opens at its latest turn
    }
    frame.navigateToSession(props.directory, props.session.id)
  }
  return (
    <Show when={messages()} fallback={<p data-slot="hover-loading">{t("session.messages.loading")}</p>}>
      {(list) => (
        <ul data-slot="hover-messages">
          <For each={list().filter((m) => m.role === "user" && label(m.id))}>
            {(m) => (
              <li>
                <button type="button" data-message={m.id} onClick={() => choose(m.id)}>
                  {label(m.id)}
                </button>
              </li>
            )}
          </For>
        </ul>
      )}
    </Show>
  )
}

function SessionItem(props: { directory: string; session: Session }) {
  const frame = useFrame()
  const dialog = useDialog()
  const { t } = useLanguage()
  const [editing, setEditing] = createSignal(false)
  const hover = createHoverDelay(() => frame.prefetch(props.directory, props.session.id))
  const active = () => frame.routeSession() === props.session.id

  const confirmDelete = () =>
    dialog.show(() => (
      <Dialog title={t("session.delete.title")}>
        <div class="flex flex-col gap-4">
          <p>{t("session.delete.confirm", { name: props.session.title || props.session.id })}</p>
          <div class="flex justify-end gap-2">
            <Button onClick={() => dialog.close()}>{t("common.cancel")}</Button>
            <Button
              variant="primary"
              data-action="confirm-delete"
              onClick={() => {
                dialog.close()
                void frame.deleteSession(props.directory, props.session)
              }}
            >
              {t("session.delete.button")}
            </Button>
          </div>
        </div>
      </Dialog>
    ))

  return (
    <li data-session={props.session.id} data-active={active() ? "" : undefined} class="session-item group">
      <Show
        when={!editing()}
        fallback={
          <InlineEditor
            value={props.session.title}
            onSave={(value) => void frame.renameSession(props.directory, props.session, value)}
            onClose={() => setEditing(false)}
          />
        }
      >
        {/* Placed beside the whole row: beside the link alone it covered the row's own menu button. */}
        <HoverCard
          openDelay={1000}
          closeDelay={0}
          placement="right-start"
          gutter={8}
          getAnchorRect={(anchor) => (anchor?.closest("[data-session]") ?? anchor)?.getBoundingClientRect()}
        >
          <HoverCard.Trigger as="div" class="flex min-w-0 flex-1">
            <A
              href={directoryPath(props.directory, props.session.id)}
              data-slot="session-link"
              class="flex min-w-0 flex-1 items-center gap-2"
              onMouseEnter={hover.enter}
              onMouseLeave={hover.leave}
              onFocus={() => frame.prefetch(props.directory, props.session.id, "high")}
              onDblClick={(e) => {
                e.preventDefault()
                setEditing(true)
              }}
            >
              <StatusMark directory={props.directory} session={props.session} />
              <span data-slot="session-title" class="truncate" dir="auto">
                {props.session.title || props.session.id}
              </span>
            </A>
          </HoverCard.Trigger>
          <HoverCard.Portal>
            <HoverCard.Content data-component="session-hover-card">
              <SessionPreview directory={props.directory} session={props.session} />
            </HoverCard.Content>
          </HoverCard.Portal>
        </HoverCard>
        <DropdownMenuRoot>
          <DropdownMenuTrigger
            as={IconButton}
            icon="dot-grid"
            variant="ghost"
            size="small"
            data-slot="session-menu"
            aria-label={t("common.moreOptions") ?? ""}
          />
          <DropdownMenuPortal>
            <DropdownMenuContent>
              <DropdownMenuItem data-action="rename" onSelect={() => setEditing(true)}>
                {t("common.rename")}
              </DropdownMenuItem>
              <DropdownMenuItem data-action="archive" onSelect={() => void frame.archiveSession(props.directory, props.session)}>
                {t("common.archive")}
              </DropdownMenuItem>
              <DropdownMenuItem data-action="delete" onSelect={confirmDelete}>
                {t("common.delete")}
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenuPortal>
        </DropdownMenuRoot>
      </Show>
    </li>
  )
}

export function SessionList(props: { directory: string }) {
  const frame = useFrame()
  const globalSync = useGlobalSync()
  const { t } = useLanguage()
  const child = () => globalSync.child(props.directory, { bootstrap: false })[0]
  const sessions = () => frame.sessionsOf(props.directory)
  const placeholders = () => child().status !== "complete" && sessions().length === 0
  const loadMore = () => {
    const [, set] = globalSync.child(props.directory, { bootstrap: false })
    set("limit", (n) => n + 5)
    void globalSync.project.loadSessions(props.directory)
  }
  return (
    <div data-component="session-list" data-directory={props.directory}>
      <Show when={!placeholders()} fallback={<For each={[0, 1, 2, 3]}>{() => <div data-slot="session-placeholder" class="session-placeholder" />}</For>}>
        <ul class="flex flex-col">
          <For each={sessions()}>{(session) => <SessionItem directory={props.directory} session={session} />}</For>
        </ul>
      </Show>
      <Show when={child().sessionTotal > sessions().length}>
        <Button variant="ghost" size="small" data-action="load-more" onClick={loadMore}>
          {t("common.loadMore")}
        </Button>
      </Show>
    </div>
  )
}
