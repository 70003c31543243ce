import { createSignal, onCleanup } from "solid-js"
import { startUnreadPolling } from "./credits"
import { createInboxClient } from "./inbox"
import { storedToken, vendorFetch, vendorServiceUrls } from "./vendor"

/** The sidebar's unread count, polled while the owner lives; `refresh` asks again at once. */
export function createUnreadCount() {
  const inbox = createInboxClient(vendorServiceUrls().inbox, vendorFetch(), () => storedToken())
  const [count, setCount] = createSignal(0)
  const fetchCount = () => (storedToken() ? inbox.fetchUnreadCount() : Promise.resolve(0))
  onCleanup(startUnreadPolling(fetchCount, setCount))
  return { count, refresh: () => void fetchCount().then(setCount) }
}
