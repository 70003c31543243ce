// The conversation of one session: the page over the directory's synced records, replies to
// permissions and questions, auto-accept, Markdown through the shell's command and external links
// through the opener. Loaded with the first session opened (it brings Markdown, math and
// highlighting).
import { useNavigate } from "@solidjs/router"
import { createEffect, onCleanup, onMount, type JSX } from "solid-js"
import { useSync } from "../../context/directory-sync"
import { useLanguage } from "../../context/language"
import { directoryPath, viewKey } from "../../context/routes-directory"
import { useSDK } from "../../context/sdk"
import { isDesktop } from "../../bridge/ipc"
import { AUTH_STORAGE_KEY } from "../../features/auth/types"
import { flushAll } from "../../platform/storage"
import { usePlatform } from "../../context/platform"
import { SessionSidePanel } from "../../features/files/side-panel"
import { MarkedProvider } from "../../features/markdown/markdown"
import { SessionDataProvider, type SessionData } from "../../features/session/data"
import { SessionPage } from "../../features/session/session-page"
import { SessionTerminal } from "../../features/terminal/session-terminal"
import { useAutoAccept } from "../../features/session/use-auto-accept"
import { SessionSide } from "../../features/review/session-side"
import { SessionContextTab, SessionContextUsage, SessionHeader } from "../../features/session-header/session-header"

// Without a stored sign-in the page starts on the sign-in page; the drafts are written out first so
// the reload finds them.
async function signInAgain() {
  localStorage.removeItem(AUTH_STORAGE_KEY)
  await flushAll()
  location.reload()
}

export default function SessionConversation(props: { sessionID: string; composer?: (onSubmit: () => void) => JSX.Element }) {
  const navigate = useNavigate()
  const sync = useSync()
  const sdk = useSDK()
  const { t, plural } = useLanguage()
  const id = () => props.sessionID

  createEffect(() => {
    void sync.session.sync(id()).catch(() => {})
  })
  // Sessions left a while ago give their messages back.
  createEffect(() => sync.session.show(id()))
  onCleanup(() => sync.session.show(undefined))

  const autoAccept = useAutoAccept({
    sessionID: () => id(),
    directory: () => sdk.directory(),
    permissionConfig: () => (sync.data.config as { permission?: unknown } | undefined)?.permission,
    respondOnce: (permission, directory) =>
      sdk.client().permission.respond({ sessionID: permission.sessionID, permissionID: permission.id, response: "once", directory }),
    listPending: async (directory) => (await sdk.client().permission.list({ directory })).data ?? [],
    t: (key) => t(key) ?? key,
  })

  const value: SessionData = {
    get store() {
      return sync.data
    },
    directory: () => sdk.directory(),
    respondToPermission: (input) => sdk.client().permission.respond({ ...input }),
    replyToQuestion: (input) => sdk.client().question.reply(input),
    rejectQuestion: (input) => sdk.client().question.reject(input),
    navigateToSession: (sessionID) => navigate(directoryPath(sdk.directory(), sessionID)),
    signInAgain: () => void signInAgain(),
    autoAccept: {
      available: () => autoAccept.permissionsEnabled(),
      on: () => autoAccept.isAutoAccepting(id(), sdk.directory()),
      toggle: () => void autoAccept.toggleAutoAccept(id(), sdk.directory()),
    },
  }

  // Links of rendered Markdown open in the system's browser, never inside the window.
  const platform = usePlatform()
  const openExternal = (event: MouseEvent) => {
    const link = (event.target as Element | null)?.closest?.("a.external-link") as HTMLAnchorElement | null
    if (!link?.href) return
    event.preventDefault()
    platform.openLink(link.href)
  }
  onMount(() => document.addEventListener("click", openExternal))
  onCleanup(() => document.removeEventListener("click", openExternal))
  // Outside the shell, and under the test bridge, the page's own parser stands in.
  const nativeParser = !isDesktop() || "__ZENTIL_STANDIN__" in window ? undefined : (text: string) => platform.parseMarkdown(text)

  return (
    <MarkedProvider nativeParser={nativeParser}>
        <SessionDataProvider value={value}>
          <div data-slot="session-row" class="flex min-h-0 flex-1">
            <SessionSide directory={sdk.directory()} sessionID={id()}>
              {(review) => (
                <SessionSidePanel
                  sessionID={id()}
                  review={review}
                  context={<SessionContextTab sessionID={id()} />}
                  contextLabel={
                    <>
                      <SessionContextUsage sessionID={id()} viewKey={viewKey(sdk.directory(), id())} />
                      {t("session.tab.context")}
                    </>
                  }
                >
                  <SessionPage
                    sessionID={id()}
                    messagesReady={() => sync.data.message[id()] !== undefined}
                    hasMoreHistory={() => sync.session.history.more(id())}
                    historyLoading={() => sync.session.history.loading(id())}
                    loadMoreHistory={() => void sync.session.history.loadMore(id()).catch(() => {})}
                    appT={(key, params) => t(key, params) ?? key}
                    appPlural={(base, count) => plural(base, count) ?? base}
                    composer={props.composer}
                  />
                </SessionSidePanel>
              )}
            </SessionSide>
          </div>
          <SessionTerminal sessionID={id()} />
          <SessionHeader directory={sdk.directory()} sessionID={id()} viewKey={viewKey(sdk.directory(), id())} />
        </SessionDataProvider>
    </MarkedProvider>
  )
}
