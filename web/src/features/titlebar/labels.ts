import type { Translate } from "../../i18n/translate"
import english from "./texts.en.json"

/** Looks a text up with the given translator, falling back to this folder's English texts. */
export function label(t: Translate | undefined, key: keyof typeof english): string {
  return t?.(key) ?? english[key]
}
