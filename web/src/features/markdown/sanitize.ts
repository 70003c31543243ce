// The only way rendered Markdown reaches the page: DOMPurify with the HTML and MathML profiles,
// and links kept only for http, https, mailto and tel.
import DOMPurify from "dompurify"

const LINK = /^(?:https?:|mailto:|tel:)/i

let purify: ReturnType<typeof DOMPurify> | undefined

function instance() {
  if (purify) return purify
  purify = DOMPurify(window)
  // Set once: a configuration passed with each call is parsed again on every call.
  purify.setConfig({
    USE_PROFILES: { html: true, mathMl: true },
    SANITIZE_NAMED_PROPS: true,
    FORBID_TAGS: ["style"],
    FORBID_CONTENTS: ["style", "script"],
  })
  purify.addHook("afterSanitizeAttributes", (node) => {
    if (node.tagName !== "A") return
    const href = node.getAttribute("href")
    if (href !== null && !LINK.test(href.trim())) node.removeAttribute("href")
    if (node.getAttribute("target") === "_blank") {
      const rel = new Set((node.getAttribute("rel") ?? "").split(/\s+/).filter(Boolean))
      rel.add("noopener")
      rel.add("noreferrer")
      node.setAttribute("rel", [...rel].join(" "))
    }
  })
  return purify
}

export function sanitize(html: string): string {
  const p = typeof window === "undefined" ? undefined : instance()
  if (!p?.isSupported) return ""
  return p.sanitize(html) as string
}
