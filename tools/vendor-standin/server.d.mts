export type StandinOptions = { port?: number; autoScan?: number; access?: string; quiet?: boolean }
export function startStandin(options?: StandinOptions): Promise<{ server: { close(): void; closeAllConnections(): void }; url: string }>
