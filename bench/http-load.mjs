// Requests per second of one GET over keep-alive connections: node http-load.mjs URL [seconds] [connections] [user:password]
// A "{n}" in the URL becomes the request's number, so that no two requests are the same.
import http from "node:http"

const [url, seconds = "3", connections = "4", auth] = process.argv.slice(2)
const agent = new http.Agent({ keepAlive: true, maxSockets: Number(connections) })
const headers = auth ? { authorization: "Basic " + Buffer.from(auth).toString("base64") } : {}
const stop = Date.now() + Number(seconds) * 1000
let done = 0
let bytes = 0
let started = 0
function one() {
  return new Promise((resolve, reject) => {
    http.get(url.replaceAll("{n}", String(started++)), { agent, headers }, (res) => {
      res.on("data", (c) => (bytes += c.length))
      res.on("end", resolve)
      res.on("error", reject)
    }).on("error", reject)
  })
}
async function loop() {
  while (Date.now() < stop) {
    await one()
    done++
  }
}
const start = Date.now()
await Promise.all(Array.from({ length: Number(connections) }, loop))
const elapsed = (Date.now() - start) / 1000
console.log(JSON.stringify({ rate: done / elapsed, bytes: bytes / Math.max(1, done) }))
agent.destroy()
