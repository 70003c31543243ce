// The Markdown highlighting worker: code blocks in, their HTML out.
import { serve, type ToWorker } from "./highlight-core"

const handle = serve((message) => postMessage(message))
addEventListener("message", (event: MessageEvent<ToWorker>) => handle(event.data))
