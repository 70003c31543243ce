export type StandinOptions = { port?: number; autoScan?: number; access?: string; quiet?: boolean }
export type LoggedRequest = {
  method: string
  path: string
  query: Record<string, string>
  headers: { authorization?: string; "x-zentil-token"?: string; "content-type"?: string }
  body: any
}
export type StandinState = {
  users: Map<string, { username: string; token: string; quota: number; usedQuota: number }>
  requests: LoggedRequest[]
  services: { skills: any[]; skillsDelayMs: number; speechKey: string; inbox: Map<string, any[]>; subscriptions: Map<string, any> }
}
export function startStandin(options?: StandinOptions): Promise<{ server: { close(): void; closeAllConnections(): void }; url: string; state: StandinState }>
