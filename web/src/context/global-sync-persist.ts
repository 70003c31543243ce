// What the synced store keeps on disk: the server's project list (shown until the server lists
// projects again) and per directory the branch, the local project metadata and the icon.
import { batch } from "solid-js"
import type { Project } from "../client/types"
import type { ChildPair, ProjectMeta } from "./global-sync-types"
import type { PersistTargets } from "./record-store"

export const PROJECT_KEY = "globalSync.project"
export const PROJECT_FORMER_KEY = "globalSync.project.v1"
export const WORKSPACE_KEYS = {
  vcs: ["workspace:vcs", "vcs.v1"],
  project: ["workspace:project", "project.v1"],
  icon: ["workspace:icon", "icon.v1"],
} as const

type Log = (message: string, error?: unknown) => void

/** The project list as persisted: icons lose their server-side `url` and `override`. */
export function persistableProjects(projects: readonly Project[]): Project[] {
  return projects.map((project) => {
    if (!project.icon || (project.icon.url === undefined && project.icon.override === undefined)) return project
    const { url: _url, override: _override, ...icon } = project.icon
    return { ...project, icon }
  })
}

/** The remembered project list: `loaded` settles once it was read (and shown while nothing is). */
export function createProjectPersistence(options: {
  persist: PersistTargets
  log: Log
  showRemembered: (list: Project[]) => void
}) {
  let remembered: Project[] = []
  const loaded = Promise.resolve()
    .then(() => options.persist.global.get(PROJECT_KEY, PROJECT_FORMER_KEY))
    .then((stored) => {
      const value = (stored as { value?: Project[] } | undefined)?.value
      if (!Array.isArray(value)) return
      remembered = value
      if (value.length > 0) options.showRemembered(value)
    })
    .catch((error) => options.log("Failed to load persisted projects", error))
  return {
    loaded,
    remembered: () => remembered,
    save(list: readonly Project[]) {
      // An empty answer never wipes the remembered list.
      if (list.length === 0 && remembered.length > 0) return
      remembered = persistableProjects(list)
      options.persist.global.set(PROJECT_KEY, { value: remembered })
    },
  }
}

/** Reads a directory's cached branch, metadata and icon into its child store. */
export function loadWorkspaceCache(persist: PersistTargets, log: Log, directory: string, [child, setChild]: ChildPair): Promise<void> {
  let store: ReturnType<PersistTargets["workspace"]>
  try {
    store = persist.workspace(directory)
  } catch (error) {
    log("Failed to create persisted cache", error)
    return Promise.resolve()
  }
  const read = async (keys: readonly [string, string], failure: string) => {
    try {
      return (await store.get(keys[0], keys[1])) as { value?: unknown } | undefined
    } catch (error) {
      log(failure, error)
      return undefined
    }
  }
  return Promise.all([
    read(WORKSPACE_KEYS.vcs, "Failed to create persisted cache"),
    read(WORKSPACE_KEYS.project, "Failed to create persisted project metadata"),
    read(WORKSPACE_KEYS.icon, "Failed to create persisted project icon"),
  ]).then(([vcs, meta, icon]) => {
    batch(() => {
      if (vcs?.value && !child.vcs) setChild("vcs", vcs.value as { branch?: string })
      if (meta?.value) setChild("projectMeta", meta.value as ProjectMeta)
      if (typeof icon?.value === "string") setChild("icon", icon.value)
    })
  })
}
