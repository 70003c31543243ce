// A stand-in for the desktop bridge in browser tests: store files kept in the
// page's local storage (so they survive a reload), a window that is never
// focused, and every other command refused with a clear text.
;(() => {
  const PREFIX = "__standin_store__:"
  const files = new Map()
  const read = (name) => JSON.parse(localStorage.getItem(PREFIX + name) || "{}")
  const write = (name, data) => localStorage.setItem(PREFIX + name, JSON.stringify(data))
  const calls = []
  const handlers = {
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
    "plugin:store|keys": ({ rid }) => Object.keys(read(files.get(rid))),
    "plugin:store|length": ({ rid }) => Object.keys(read(files.get(rid))).length,
    "plugin:window|is_focused": () => true,
    "plugin:notification|is_permission_granted": () => false,
  }
  window.__ZENTIL_IPC__ = {
    invoke(command, args = {}) {
      calls.push(command)
      const handler = handlers[command]
      if (!handler) return Promise.reject(`Command ${command} not allowed`)
      try {
        return Promise.resolve(handler(args))
      } catch (err) {
        return Promise.reject(String(err))
      }
    },
    listen() {
      return Promise.resolve(() => {})
    },
  }
  window.__ZENTIL_STANDIN__ = { calls, read }
})()
