// A finished turn's response goes into its live region a piece at a time, one piece a frame, each
// in a block of its own: laid out in one go, a long answer's text held up one frame by tens of
// milliseconds right after the turn ended.

/** The most characters put in the live region in one frame. */
export const ANNOUNCE_PIECE = 8192

/** `text` in consecutive pieces of at most `size` characters, cut after a line break where one is near. */
export function announcePieces(text: string, size = ANNOUNCE_PIECE): string[] {
  const pieces: string[] = []
  let at = 0
  while (at < text.length) {
    let end = Math.min(text.length, at + size)
    if (end < text.length) {
      const newline = text.lastIndexOf("\n", end - 1)
      if (newline >= at + size / 2) end = newline + 1
      else if (/[\uD800-\uDBFF]/.test(text[end - 1]!)) end-- // never split a surrogate pair
    }
    pieces.push(text.slice(at, end))
    at = end
  }
  return pieces
}
