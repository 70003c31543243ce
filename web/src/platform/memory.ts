import { fs, path } from "./plugins"

// The memory switch file shared with the agent: ~/.config/zentil/memory/state.json.

export function memoryStatePaths(home: string): { dir: string; file: string } {
  const sep = home.endsWith("/") || home.endsWith("\\") ? "" : "/"
  const dir = home + sep + ".config/zentil/memory"
  return { dir, file: dir + "/state.json" }
}

export async function writeMemoryState(enabled: boolean): Promise<void> {
  const { dir, file } = memoryStatePaths(await path.homeDir())
  await fs.mkdir(dir).catch(() => {})
  let state: Record<string, unknown> = {}
  try {
    const parsed: unknown = JSON.parse(await fs.readTextFile(file))
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) state = parsed as Record<string, unknown>
  } catch {
    // missing or unreadable: start afresh
  }
  state.memoryEnabled = enabled
  await fs.writeTextFile(file, JSON.stringify(state, null, 2))
}
