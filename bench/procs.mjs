// The processes of an app run by a bench, read from /proc: a program found by its HOME, the web
// processes the engine runs for it (inside its sandbox, bwrap), their CPU ticks and their memory.
import { readdirSync, readFileSync } from "node:fs"
import { hasHome, sleep } from "../shell/tests/e2e/harness.mjs"

/** Every process: pid, command name, parent and CPU ticks (user + system). */
export function processes() {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, "utf8")
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ")
        return { pid: Number(pid), comm: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) }
      } catch {
        return null
      }
    })
    .filter(Boolean)
}

/** The program `comm` started with `home` as its HOME, and the web processes below it. */
export function family(comm, home) {
  const all = processes()
  const main = all.find((p) => p.comm === comm && hasHome(p.pid, home))
  if (!main) throw new Error(`${comm} was not found`)
  const below = new Set([main.pid])
  for (let grew = true; grew; ) {
    grew = false
    for (const p of all) if (!below.has(p.pid) && below.has(p.ppid) && (p.comm === "bwrap" || p.comm.startsWith("WebKit"))) grew = below.add(p.pid)
  }
  return { main: main.pid, web: all.filter((p) => below.has(p.pid) && p.comm.startsWith("WebKitWeb")).map((p) => p.pid) }
}

/** CPU ticks of each of `pids` (0 for one that is gone). */
export function ticksOf(pids) {
  const by = new Map(processes().map((p) => [p.pid, p.ticks]))
  return pids.map((pid) => by.get(pid) ?? 0)
}

/** Resident memory in MiB of the web processes of `comm` started with `home` as its HOME. */
export function webRss(comm, home) {
  return family(comm, home).web.reduce((sum, pid) => {
    try {
      return sum + Number(/^Rss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]) / 1024
    } catch {
      return sum
    }
  }, 0)
}

/** `read()` once two readings a second apart differ by less than `within` (at most 20 s). */
export async function settled(read, within) {
  let last = read()
  for (let i = 0; i < 20; i++) {
    await sleep(1000)
    const now = read()
    if (Math.abs(now - last) < within) return now
    last = now
  }
  return last
}
