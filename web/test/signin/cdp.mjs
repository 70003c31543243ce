// A small Chrome DevTools Protocol driver for Debian's Chromium: enough to load a page, run
// scripts in it and type text. Needs Node's WebSocket (node --experimental-websocket on Node 20).
import { spawn } from "node:child_process"
import { mkdtempSync, rmSync } from "node:fs"
import { tmpdir } from "node:os"
import { join } from "node:path"

const FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--remote-debugging-port=0",
]

export async function launchChromium(executable = process.env.CHROMIUM ?? "/usr/bin/chromium") {
  const profile = mkdtempSync(join(tmpdir(), "signin-chromium-"))
  const child = spawn(executable, [...FLAGS, `--user-data-dir=${profile}`, "about:blank"], {
    stdio: ["ignore", "ignore", "pipe"],
    detached: true, // own process group, so closing ends the helpers too
  })
  const browserWs = await new Promise((resolve, reject) => {
    let seen = ""
    const timer = setTimeout(() => reject(new Error("Chromium did not start:\n" + seen)), 20000)
    child.stderr.on("data", (chunk) => {
      seen += chunk
      const match = /DevTools listening on (ws:\/\/\S+)/.exec(seen)
      if (match) {
        clearTimeout(timer)
        resolve(match[1])
      }
    })
    child.once("exit", (code) => reject(new Error(`Chromium ended with ${code}:\n${seen}`)))
  })
  const port = new URL(browserWs).port
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()
  const page = targets.find((t) => t.type === "page")
  const session = await connect(page.webSocketDebuggerUrl)
  await session.send("Page.enable")
  await session.send("Runtime.enable")
  return {
    session,
    async close() {
      session.close()
      const exited = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)))
      try {
        process.kill(-child.pid, "SIGTERM")
      } catch {
        // Already gone.
      }
      await exited
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })
    },
  }
}

async function connect(url) {
  const socket = new WebSocket(url)
  await new Promise((resolve, reject) => {
    socket.onopen = resolve
    socket.onerror = () => reject(new Error("cannot reach Chromium's page"))
  })
  let nextId = 1
  const pending = new Map()
  const console = []
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data)
    if (message.id && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id)
      pending.delete(message.id)
      if (message.error) reject(new Error(message.error.message))
      else resolve(message.result)
    } else if (message.method === "Runtime.consoleAPICalled") {
      console.push(message.params.args.map((a) => a.value ?? a.description ?? "").join(" "))
    }
  }
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve, reject })
      socket.send(JSON.stringify({ id, method, params }))
    })
  return {
    send,
    console,
    close: () => socket.close(),
    /** Runs an expression in the page and gives its value (promises are awaited). */
    async evaluate(expression) {
      const { result, exceptionDetails } = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true })
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text)
      return result.value
    },
    /** Waits until the expression is truthy in the page, and gives its value. */
    async waitFor(expression, timeout = 10000) {
      const end = Date.now() + timeout
      for (;;) {
        const value = await this.evaluate(expression).catch(() => undefined)
        if (value) return value
        if (Date.now() > end) throw new Error(`timed out waiting for ${expression}`)
        await new Promise((resolve) => setTimeout(resolve, 50))
      }
    },
    async navigate(url) {
      await send("Page.navigate", { url })
    },
    /** Focuses the element and types the text as the keyboard would. */
    async type(selector, text) {
      await this.evaluate(`document.querySelector(${JSON.stringify(selector)}).focus()`)
      await send("Input.insertText", { text })
    },
    async click(selector) {
      await this.evaluate(`document.querySelector(${JSON.stringify(selector)}).click()`)
    },
  }
}
