// In-app links on the shell's own scheme (zentil-ui://…) navigate inside the router. The router
// only intercepts http and https links, so without this a click on such a link made the engine
// load the whole page again.
import { useNavigate } from "@solidjs/router"
import { onCleanup } from "solid-js"

type Place = Pick<Location, "protocol" | "host" | "pathname" | "search">

/** The in-app path a click goes to, or null when the click is not for the router to take. */
export function inPlaceTarget(event: MouseEvent, place: Place = location): string | null {
  if (place.protocol === "http:" || place.protocol === "https:") return null
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey || event.ctrlKey || event.shiftKey) return null
  const a = event.composedPath().find((el): el is HTMLAnchorElement => el instanceof HTMLAnchorElement)
  if (!a || a.target || a.hasAttribute("download") || a.relList.contains("external")) return null
  const href = a.getAttribute("href")
  if (!href) return null
  let url: URL
  try {
    url = new URL(a.href)
  } catch {
    return null
  }
  // Custom schemes have an opaque origin, so scheme and host are compared directly.
  if (url.protocol !== place.protocol || url.host !== place.host) return null
  // A jump within the same page stays the engine's own.
  if (url.hash && url.pathname === place.pathname && url.search === place.search) return null
  return url.pathname + url.search + url.hash
}

/** Takes clicks on in-app links on a custom-scheme page into the router. */
export function useInPlaceLinks() {
  const navigate = useNavigate()
  const onClick = (event: MouseEvent) => {
    const to = inPlaceTarget(event)
    if (to === null) return
    event.preventDefault()
    navigate(to)
  }
  document.addEventListener("click", onClick)
  onCleanup(() => document.removeEventListener("click", onClick))
}
