// Project directories travel in routes as unpadded base64url of their UTF-8 bytes.

export function base64Encode(text: string): string {
  const bytes = new TextEncoder().encode(text)
  let binary = ""
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")
}

export function decode64(encoded: string | undefined): string | undefined {
  if (encoded === undefined || !/^[A-Za-z0-9_-]*$/.test(encoded) || encoded.length % 4 === 1) return undefined
  try {
    const binary = atob(encoded.replace(/-/g, "+").replace(/_/g, "/"))
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0))
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes)
  } catch {
    return undefined
  }
}

/** "/" + the encoded directory, then "/session/" + the session id when given. */
export function directoryPath(directory: string, sessionID?: string): string {
  const base = `/${base64Encode(directory)}`
  return sessionID === undefined ? base : `${base}/session/${sessionID}`
}

/** The layout store's key of a route's view: the directory segment, then "/" and the session id when there is one. */
export function viewKey(directory: string, sessionID?: string): string {
  const dir = base64Encode(directory)
  return sessionID ? `${dir}/${sessionID}` : dir
}
