import { createClient, mergeHeaders, type Config } from "./core"
import { DIRECTORY_HEADER, encodeDirectoryHeader } from "./directory"
import { AgentryClient } from "./sdk"

export * from "./core"
export * from "./sdk"
export * from "./retry"
export * from "./binary"
export * from "./directory"
export type * from "./types"
export { parseSseBlock, type SseEvent, type SseResult } from "./sse"

/** A client for one server, optionally bound to one project directory. */
export function createAgentryClient(config: Config & { directory?: string } = {}): AgentryClient {
  const { directory, ...rest } = config
  const headers =
    directory !== undefined
      ? mergeHeaders(rest.headers, { [DIRECTORY_HEADER]: encodeDirectoryHeader(directory) })
      : rest.headers
  return new AgentryClient({ client: createClient({ ...rest, headers }) })
}
