// Raw bytes of a project file: from the local disk through the file-system plugin when the page
// runs in the desktop shell, else (or when that fails) from the agent server.
import { DIRECTORY_HEADER, encodeDirectoryHeader } from "../../client/directory"

export interface ReadDeps {
  /** The file-system plugin's read; absent outside the desktop shell. */
  readLocal?: (absolute: string) => Promise<Uint8Array>
}

export async function readFileBytes(
  path: string,
  directory: string,
  fetchFn: typeof fetch,
  serverUrl: string,
  deps: ReadDeps = {},
): Promise<Uint8Array> {
  if (deps.readLocal) {
    try {
      return await deps.readLocal(directory ? `${directory}/${path}` : path)
    } catch {
      // outside the access grant or not on this machine: the server has it
    }
  }
  const response = await fetchFn(`${serverUrl.replace(/\/$/, "")}/file/raw?path=${encodeURIComponent(path)}`, {
    headers: { [DIRECTORY_HEADER]: encodeDirectoryHeader(directory) },
  })
  if (!response.ok) {
    const body = await response.text().catch(() => "")
    throw new Error(`HTTP ${response.status}: ${body.slice(0, 300)}`)
  }
  return new Uint8Array(await response.arrayBuffer())
}
