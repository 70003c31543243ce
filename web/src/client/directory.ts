// The directory header carries non-ASCII paths percent-encoded (UTF-8 bytes as
// %XX) and ASCII-only paths unchanged.
export const DIRECTORY_HEADER = "x-agentry-directory"

export function encodeDirectoryHeader(directory: string): string {
  // eslint-disable-next-line no-control-regex
  return /[^\x00-\x7f]/.test(directory) ? encodeURIComponent(directory) : directory
}
