import english from "./texts.en.json"
import type { Translate } from "./menu"

/** Looks a text up with the given translator, falling back to this folder's English texts. */
export function label(t: Translate | undefined, key: keyof typeof english): string {
  return t?.(key) ?? english[key]
}
