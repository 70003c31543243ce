// The status button's summary and the MCP switches, apart from the view.

export type Dot = "green" | "red" | "grey" | "amber" | "none"

export interface McpEntry {
  status: string
  error?: string
}

/** Green with a healthy server and no MCP server in trouble; red once health is known otherwise; grey while unknown. */
export function overallDot(healthy: boolean | undefined, mcp: Record<string, McpEntry | undefined>): Dot {
  if (healthy === undefined) return "grey"
  const troubled = Object.values(mcp).some((m) => m && m.status !== "connected" && m.status !== "disabled")
  return healthy && !troubled ? "green" : "red"
}

export function mcpDot(status: string): Dot {
  switch (status) {
    case "connected":
      return "green"
    case "failed":
      return "red"
    case "disabled":
      return "grey"
    case "needs_auth":
    case "needs_client_registration":
      return "amber"
    default:
      return "none"
  }
}

export function lspDot(status: string): Dot {
  return status === "connected" ? "green" : status === "error" ? "red" : "none"
}

export function serverDot(health: { healthy: boolean } | undefined): Dot {
  return health === undefined ? "grey" : health.healthy ? "green" : "red"
}

/** A tab's label, preceded by its count when there is something to count. */
export function countedLabel(count: number, label: string): string {
  return count > 0 ? `${count} ${label}` : label
}

export function sortedMcp(mcp: Record<string, McpEntry | undefined>): { name: string; entry: McpEntry }[] {
  return Object.entries(mcp)
    .filter((e): e is [string, McpEntry] => !!e[1])
    .map(([name, entry]) => ({ name, entry }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
}

export const connectedCount = (mcp: Record<string, McpEntry | undefined>) =>
  Object.values(mcp).filter((m) => m?.status === "connected").length

/**
 * One MCP toggle at a time: disconnect a connected server, else connect it, then read the
 * statuses again. A failure is reported; the busy mark goes in every case.
 */
export function createMcpToggler(options: {
  status: (name: string) => string | undefined
  connect: (name: string) => Promise<unknown>
  disconnect: (name: string) => Promise<unknown>
  reload: () => Promise<unknown>
  setBusy: (name: string | undefined) => void
  busy: () => string | undefined
  onError: (error: unknown) => void
}) {
  return async (name: string) => {
    if (options.busy() !== undefined) return
    options.setBusy(name)
    try {
      if (options.status(name) === "connected") await options.disconnect(name)
      else await options.connect(name)
      await options.reload()
    } catch (error) {
      options.onError(error)
    } finally {
      options.setBusy(undefined)
    }
  }
}
