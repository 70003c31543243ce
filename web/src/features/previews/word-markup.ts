// A Word document as sanitised markup for the preview frame.

/**
 * Word writes list bullets as private-use characters of the Symbol and Wingdings fonts, which a
 * machine without those fonts draws as nothing; these are their Unicode look-alikes.
 */
const SYMBOL_BULLETS: Record<string, string> = {
  "\uF0B7": "\u2022", // Symbol: bullet
  "\uF0A7": "\u25AA", // Wingdings: small square
  "\uF06E": "\u25A0", // Wingdings: black square
  "\uF0D8": "\u27A2", // Wingdings: arrowhead
  "\uF076": "\u2756", // Wingdings: diamond
  "\uF0FC": "\u2713", // Wingdings: check mark
  "\uF0A8": "\u25E6", // Symbol: white bullet
}

/** The style text with every font-private bullet replaced by a character any font has. */
export function readableBullets(css: string): string {
  return css.replace(/[\uF000-\uF0FF]/g, (c) => SYMBOL_BULLETS[c] ?? "\u2022")
}

export async function wordMarkup(data: ArrayBuffer | Uint8Array): Promise<string> {
  const [{ renderAsync }, { default: DOMPurify }] = await Promise.all([import("docx-preview"), import("dompurify")])
  const host = document.createElement("div")
  await renderAsync(data, host, host, {
    className: "docx-preview",
    inWrapper: false,
    ignoreWidth: true,
    ignoreHeight: true,
    ignoreFonts: false,
    breakPages: false,
    useBase64URL: true,
  })
  for (const style of host.querySelectorAll("style")) style.textContent = readableBullets(style.textContent ?? "")
  // The markup of a document is data: no scripts, handlers or script links reach the frame.
  return DOMPurify.sanitize(host.innerHTML, { FORCE_BODY: true, ADD_TAGS: ["style"] })
}
