// A stand-in for the desktop bridge in browser tests: store files kept in the
// page's local storage (so they survive a reload), a window that is never
// focused, the HTTP plugin on the browser's fetch, the agent server named by
// window.__STANDIN_AGENT__ ({url, password}) as the ready server (or the error
// text in window.__STANDIN_AGENT_ERROR__), the sign-in
// commands answered as the shell does, events to the page's listeners through
// emit(event, payload) as the shell sends them, and every other command refused
// with a clear text.
;(() => {
  const PREFIX = "__standin_store__:"
  const files = new Map()
  const read = (name) => JSON.parse(localStorage.getItem(PREFIX + name) || "{}")
  const write = (name, data) => localStorage.setItem(PREFIX + name, JSON.stringify(data))
  const calls = []
  const opened = []
  const requests = new Map()
  let nextRid = 1
  const listeners = new Map()
  let nextListener = 1
  const handlers = {
    "plugin:http|fetch": ({ clientConfig }) => {
      const rid = nextRid++
      requests.set(rid, { config: clientConfig, abort: new AbortController() })
      return rid
    },
    "plugin:http|fetch_send": async ({ rid }) => {
      const { config, abort } = requests.get(rid)
      const response = await fetch(config.url, {
        method: config.method,
        headers: config.headers,
        // the shell takes a body as base64 text (what the page sends) or a list of bytes
        body:
          typeof config.data === "string"
            ? Uint8Array.from(atob(config.data), (c) => c.charCodeAt(0))
            : config.data
              ? new Uint8Array(config.data)
              : undefined,
        signal: abort.signal,
        // the shell's client keeps cookies, as a vendor sign-in needs
        credentials: "include",
      })
      const bodyRid = nextRid++
      requests.set(bodyRid, { reader: response.body?.getReader(), abort })
      return { status: response.status, statusText: response.statusText, url: response.url, headers: [...response.headers], rid: bodyRid }
    },
    "plugin:http|fetch_read_body": async ({ rid }) => {
      const entry = requests.get(rid)
      const chunk = entry?.reader ? await entry.reader.read() : { done: true }
      if (chunk.done) {
        requests.delete(rid)
        return null
      }
      return Array.from(chunk.value)
    },
    "plugin:http|fetch_cancel": ({ rid }) => requests.get(rid)?.abort.abort(),
    "plugin:http|fetch_cancel_body": ({ rid }) => {
      requests.get(rid)?.abort.abort()
      requests.delete(rid)
    },
    ensure_server_ready: () => {
      const agent = window.__STANDIN_AGENT__
      if (window.__STANDIN_AGENT_ERROR__) throw window.__STANDIN_AGENT_ERROR__
      if (!agent) throw "Failed to get server status"
      return { url: agent.url, password: agent.password ?? null }
    },
    setup_zentil_provider: () => "✅ Zentil Provider 配置完成（Token 已更新）",
    clear_zentil_auth: () => null,
    preinstall_skills: () => 0,
    "plugin:store|load": ({ path }) => {
      const rid = files.size + 1
      files.set(rid, path)
      return rid
    },
    "plugin:store|get": ({ rid, key }) => {
      const data = read(files.get(rid))
      return Object.hasOwn(data, key) ? [data[key], true] : [null, false]
    },
    "plugin:store|set": ({ rid, key, value }) => {
      const data = read(files.get(rid))
      data[key] = value
      write(files.get(rid), data)
    },
    "plugin:store|delete": ({ rid, key }) => {
      const data = read(files.get(rid))
      const had = Object.hasOwn(data, key)
      delete data[key]
      write(files.get(rid), data)
      return had
    },
    "plugin:store|clear": ({ rid }) => write(files.get(rid), {}),
    "plugin:store|save": () => null,
    "plugin:store|keys": ({ rid }) => Object.keys(read(files.get(rid))),
    "plugin:store|length": ({ rid }) => Object.keys(read(files.get(rid))).length,
    "plugin:window|is_focused": () => true,
    // an installed Python whose ready notice was shown before, unless a test puts a status in
    // window.__STANDIN_PYTHON__
    check_python_status: () => {
      if (window.__STANDIN_PYTHON__) return window.__STANDIN_PYTHON__
      const data = read("zentil.python.dat")
      if (!Object.hasOwn(data, "python_toast_shown")) write("zentil.python.dat", { ...data, python_toast_shown: true })
      return { installed: true, python_path: "/usr/bin/python3", version: "Python 3.11.2", uv_available: false }
    },
    // the native folder picker answers what a test put in window.__STANDIN_PICK__
    "plugin:dialog|open": () => window.__STANDIN_PICK__ ?? null,
    "plugin:notification|is_permission_granted": () => false,
    // the system's browser: the addresses it was asked to open
    "plugin:shell|open": ({ path }) => void opened.push(path),
  }
  window.__ZENTIL_IPC__ = {
    invoke(command, args = {}) {
      calls.push(command)
      const handler = handlers[command]
      if (!handler) return Promise.reject(`Command ${command} not allowed`)
      try {
        return Promise.resolve(handler(args)).catch((err) => Promise.reject(String(err)))
      } catch (err) {
        return Promise.reject(String(err))
      }
    },
    listen(event, handler) {
      const id = nextListener++
      if (!listeners.has(event)) listeners.set(event, new Map())
      listeners.get(event).set(id, handler)
      return Promise.resolve(() => listeners.get(event)?.delete(id))
    },
    // As the shell's bridge: every listener gets {event, id, payload}.
    emit(event, payload) {
      for (const [id, handler] of [...(listeners.get(event) ?? [])]) handler({ event, id, payload })
      return Promise.resolve()
    },
  }
  window.__ZENTIL_STANDIN__ = { calls, opened, read }
})()
