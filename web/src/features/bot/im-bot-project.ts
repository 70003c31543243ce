// The agent server's "im-bot" project in the sidebar: opened when a bot comes online, closed when
// no platform is enabled any more.
import { directoryPath } from "../../context/routes-directory"

export interface ImBotProjects {
  /** The worktree of the server's project with the id "im-bot", if the server has one. */
  find(): Promise<string | undefined>
  /** The open projects of the current server, in sidebar order. */
  openList(): string[]
  /** Opens at the top of the sidebar, expanded, and loads its sessions. */
  open(worktree: string): void
  close(worktree: string): void
  routeDirectory(): string | undefined
  navigate(path: string): void
}

export async function openImBotProject(projects: ImBotProjects) {
  const worktree = await projects.find()
  if (worktree === undefined || projects.openList().includes(worktree)) return
  projects.open(worktree)
}

export function closeImBotProject(projects: ImBotProjects) {
  void projects.find().then((worktree) => {
    if (worktree === undefined) return
    const list = projects.openList()
    const at = list.indexOf(worktree)
    if (at === -1) return
    const next = list[at + 1]
    projects.close(worktree)
    if (projects.routeDirectory() === worktree) projects.navigate(next === undefined ? "/" : directoryPath(next))
  })
}
