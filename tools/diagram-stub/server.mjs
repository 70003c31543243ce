// A loopback stand-in for the draw.io embed page, for tests: it speaks the JSON message protocol
// (init, load, save, exit) and shows the loaded XML in a text field.
//   node tools/diagram-stub/server.mjs [port]   (0 or none: a free port; the address is printed)
import http from "node:http"

const PAGE = `<!doctype html><meta charset="utf-8"><title>Diagram stub</title>
<body style="font:13px sans-serif;margin:8px">
<textarea id="xml" rows="8" style="width:100%"></textarea>
<button id="save">Save</button> <button id="exit">Exit</button>
<script>
  const post = (msg) => parent.postMessage(JSON.stringify(msg), "*")
  const field = document.getElementById("xml")
  window.addEventListener("message", (e) => {
    if (e.source !== parent) return
    let data
    try { data = JSON.parse(e.data) } catch { return }
    if (data.action === "load") { field.value = data.xml; document.body.dataset.loaded = "true"; document.body.dataset.autosave = String(data.autosave) }
  })
  document.getElementById("save").onclick = () => post({ event: "save", xml: field.value })
  document.getElementById("exit").onclick = () => post({ event: "exit" })
  post({ event: "init" })
</script>`

export function startDiagramStub(port = 0) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(PAGE)
  })
  return new Promise((resolve) =>
    server.listen(port, "127.0.0.1", () => {
      const { port: bound } = server.address()
      resolve({ url: `http://127.0.0.1:${bound}/`, close: () => new Promise((r) => server.close(() => r())) })
    }),
  )
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const stub = await startDiagramStub(Number(process.argv[2] ?? 0))
  console.log(stub.url)
}
