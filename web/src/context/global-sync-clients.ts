// One client per project directory, made on first use and kept.
import type { AgentryClient } from "../client/sdk"

export function createClientCache(clientFor: (directory: string) => AgentryClient) {
  const clients = new Map<string, AgentryClient>()
  return (directory: string): AgentryClient => {
    let sdk = clients.get(directory)
    if (!sdk) clients.set(directory, (sdk = clientFor(directory)))
    return sdk
  }
}
