// The server-bound providers and the route table: home, a project, a session of a project.
import { Navigate, Route, Router, type RouteSectionProps } from "@solidjs/router"
import { lazy } from "solid-js"
import { CommandProvider } from "../context/command"
import { SettingsProvider } from "../context/settings"
import { HighlightsProvider } from "../features/release-notes"
import { FrameProvider } from "../features/sidebar/frame-state"
import { ProjectShell } from "../features/sidebar/sidebar"
import { startUpdateChecks } from "../features/updater"
import { Frame } from "./frame"
import { HomeRoute } from "./routes/home"
import { ProjectRoute } from "./routes/project"
import { SessionAlerts } from "./session-alerts"
import { ServerProviders, type ServerProvidersProps } from "./server-providers"

// The layout owns the periodic update check while it is mounted.
function UpdateChecks() {
  startUpdateChecks()
  return null
}

function RootLayout(props: RouteSectionProps) {
  return (
    <SettingsProvider>
      <SessionAlerts>
        <CommandProvider>
          <HighlightsProvider>
            <UpdateChecks />
            <Frame>
              <FrameProvider>
                <ProjectShell>{props.children}</ProjectShell>
              </FrameProvider>
            </Frame>
          </HighlightsProvider>
        </CommandProvider>
      </SessionAlerts>
    </SettingsProvider>
  )
}

const ToSession = () => <Navigate href="session" />

// The conversation page, its Markdown and highlighting load with the first session opened.
const SessionRoute = lazy(() => import("./routes/session").then((m) => ({ default: m.SessionRoute })))

/** Everything that needs the agent server; the default server is the page's own origin. */
export function AppInterface(props: Omit<ServerProvidersProps, "children">) {
  return (
    <ServerProviders
      defaultUrl={props.defaultUrl ?? location.origin}
      defaultKey={props.defaultKey}
      onDefaultServerLost={props.onDefaultServerLost}
    >
      <Router root={RootLayout}>
        <Route path="/" component={HomeRoute} />
        <Route path="/:dir" component={ProjectRoute}>
          <Route path="/" component={ToSession} />
          <Route path="/session/:id?" component={SessionRoute} />
        </Route>
      </Router>
    </ServerProviders>
  )
}
