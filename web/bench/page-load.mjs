// Prints the built page's size and its first paint in headless Chromium.
// Usage: npm run build && node bench/page-load.mjs [runs]
import fs from "node:fs"
import http from "node:http"
import path from "node:path"
import zlib from "node:zlib"
import { chromium } from "playwright-core"

const dist = path.resolve(import.meta.dirname, "../dist")
const runs = Number(process.argv[2] ?? 5)

const files = fs.readdirSync(dist, { recursive: true }).map((f) => path.join(dist, f)).filter((f) => fs.statSync(f).isFile())
const size = (list) => list.reduce((n, f) => n + fs.statSync(f).size, 0)
const html = fs.readFileSync(path.join(dist, "index.html"), "utf8")
const entry = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => path.join(dist, m[1]))
const gz = (list) => list.reduce((n, f) => n + zlib.gzipSync(fs.readFileSync(f)).length, 0)
console.log(`dist: ${files.length} files, ${(size(files) / 1024).toFixed(0)} KiB`)
console.log(`entry (html-linked js+css): ${(size(entry) / 1024).toFixed(0)} KiB, gzip ${(gz(entry) / 1024).toFixed(0)} KiB`)

const server = http.createServer((req, res) => {
  let file = path.join(dist, decodeURIComponent(new URL(req.url, "http://x").pathname))
  if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dist, "index.html")
  const type = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html", ".woff2": "font/woff2" }[path.extname(file)]
  res.writeHead(200, type ? { "Content-Type": type } : {})
  fs.createReadStream(file).pipe(res)
})
await new Promise((r) => server.listen(0, "127.0.0.1", r))
const url = `http://127.0.0.1:${server.address().port}/`
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] })
const paints = []
const ready = []
for (let i = 0; i < runs; i++) {
  const page = await browser.newPage()
  const started = Date.now()
  await page.goto(url)
  await page.waitForSelector('[data-component="frame"]')
  ready.push(Date.now() - started)
  paints.push(await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN))
  await page.close()
}
await browser.close()
server.close()
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)]
console.log(`first contentful paint: median ${median(paints).toFixed(0)} ms over ${runs} loads`)
console.log(`frame rendered: median ${median(ready)} ms over ${runs} loads`)
