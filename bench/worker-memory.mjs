// What the code viewers' highlighting workers hold, in a bare WebKitGTK window
// (build/bench/bare_window): the web processes' resident memory, settled, before and after a page
// starts two module workers (a pool's size), and after it ends them. Two kinds in turns: empty
// module workers (the engine's own cost of a worker), and workers running the page's built
// highlighting worker script (web/dist), before they are given a theme or a grammar.
// Measured against the CSV preview's memory aim (twice what a bare <pre> grows: 2 to 6 MiB).
//   node bench/worker-memory.mjs [rounds] [path of bare_window]
import http from "node:http"
import { existsSync, readFileSync, readdirSync } from "node:fs"
import { dirname, join, resolve } from "node:path"
import { fileURLToPath } from "node:url"
import { Driver, isolatedProfile } from "../shell/tests/e2e/harness.mjs"
import { settled, webRss } from "./procs.mjs"

const here = dirname(fileURLToPath(import.meta.url))
const rounds = Number(process.argv[2] || 3)
const bare = process.argv[3] || resolve(here, "..", "build", "bench", "bare_window")
const assets = join(here, "..", "web", "dist", "assets")
const script = existsSync(assets) ? readdirSync(assets).find((name) => /^highlight\.worker-.*\.js$/.test(name)) : undefined
if (!existsSync(bare) || !script) {
  console.error("usage: node bench/worker-memory.mjs [rounds] [bare_window]  (needs build/bench/bare_window and a built web/dist)")
  process.exit(2)
}

const server = http.createServer((req, res) => {
  const path = (req.url ?? "/").split("?")[0]
  const asset = path.startsWith("/assets/") ? join(assets, path.slice("/assets/".length).replace(/[^\w.-]/g, "")) : undefined
  if (path === "/empty.js") res.writeHead(200, { "content-type": "text/javascript" }).end("self.onmessage = (event) => self.postMessage(event.data)")
  else if (asset && existsSync(asset)) res.writeHead(200, { "content-type": "text/javascript" }).end(readFileSync(asset))
  else res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end('<!doctype html><meta charset="utf-8"><pre>workers</pre>')
})
await new Promise((done) => server.listen(0, "127.0.0.1", done))
const origin = `http://127.0.0.1:${server.address().port}`

const profile = isolatedProfile()
const driver = new Driver(profile.env)
// once two readings a second apart differ by less than 1 MiB (at most 20 s)
const rss = () => settled(() => webRss("bare_window", profile.env.HOME), 1)

// Starts two module workers from `url`; answers once both have loaded their script (the empty one
// echoes a message, the highlighting one is sent one it ignores, so its load is waited for by time).
const START = `
  const [url, echo] = arguments
  const done = arguments[arguments.length - 1]
  window.__workers = [0, 1].map(() => new Worker(url, { type: "module" }))
  let answered = 0
  for (const worker of window.__workers) {
    worker.onmessage = () => ++answered === 2 && done("ok")
    worker.onerror = (event) => done("error: " + (event.message ?? event.type))
    if (echo) worker.postMessage("hello")
  }
  if (!echo) setTimeout(() => done("ok"), 3000)`

const kinds = [
  { name: "empty module workers", url: `${origin}/empty.js`, echo: true },
  { name: "highlighting workers", url: `${origin}/assets/${script}`, echo: false },
]
const rows = Object.fromEntries(kinds.map((k) => [k.name, []]))
try {
  await driver.start()
  await driver.newSession(bare)
  await driver.navigate(`${origin}/`)
  await driver.waitFor(() => driver.has("pre"), "the bare page")
  for (let round = 1; round <= rounds; round++) {
    for (const kind of round % 2 ? kinds : [...kinds].reverse()) {
      const before = await rss()
      const answer = await driver.executeAsync(START, [kind.url, kind.echo])
      if (answer !== "ok") throw new Error(`${kind.name}: ${answer}`)
      const running = await rss()
      await driver.execute("for (const worker of window.__workers) worker.terminate(); window.__workers = null")
      const ended = await rss()
      rows[kind.name].push(running - before)
      console.log(`round ${round} ${kind.name}: +${(running - before).toFixed(1)} MiB while running, ${(ended - before).toFixed(1)} MiB after they end`)
    }
  }
  const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)]
  console.log(`median: ${kinds.map((k) => `${k.name} +${median(rows[k.name]).toFixed(1)} MiB`).join(", ")} (two of each)`)
} catch (e) {
  console.error(e)
  process.exitCode = 1
} finally {
  await driver.stop().catch(() => {})
  server.close()
  await profile.cleanup()
}
