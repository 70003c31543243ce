// Office files are zip archives; one that would expand past 200 MB is refused before any reader
// inflates it. The sizes come from the archive's central directory (zip64 included); a reader
// that later meets an entry larger than declared fails on the size mismatch.
import { Uint8ArrayReader, ZipReader } from "@zip.js/zip.js"

export const MAX_EXPANDED_BYTES = 200 * 1024 * 1024

export class ArchiveTooLargeError extends Error {
  constructor(readonly expanded: number) {
    super(`The archive would expand to ${(expanded / 1048576).toFixed(0)} MB, more than the 200 MB allowed; it is not opened.`)
  }
}

/** Throws `ArchiveTooLargeError` when the entries' declared sizes sum past the limit; a file that is no archive passes (its reader reports it). */
export async function assertArchiveSize(bytes: Uint8Array, limit = MAX_EXPANDED_BYTES): Promise<void> {
  let entries
  const reader = new ZipReader(new Uint8ArrayReader(bytes), { useWebWorkers: false })
  try {
    entries = await reader.getEntries()
  } catch {
    return
  } finally {
    await reader.close().catch(() => {})
  }
  let total = 0
  for (const entry of entries) {
    total += entry.uncompressedSize
    if (total > limit) throw new ArchiveTooLargeError(total)
  }
}
