// The notification sounds: ids, label keys and clip addresses.

const clips = import.meta.glob<string>("../assets/sounds/*.m4a", { eager: true, import: "default", query: "?url" })

const ids = (prefix: string, count: number) =>
  Array.from({ length: count }, (_, i) => `${prefix}-${String(i + 1).padStart(2, "0")}`)

export const SOUND_IDS = [...ids("alert", 10), ...ids("bip-bop", 10), ...ids("staplebops", 7), ...ids("nope", 12), ...ids("yup", 6)]

export const SOUNDS = SOUND_IDS.map((id) => ({
  id,
  label: `sound.option.${id.replace(/-/g, "")}`,
  src: clips[`../assets/sounds/${id}.m4a`],
}))

const byId = new Map(SOUNDS.map((s) => [s.id, s]))

export function soundSrc(id: string | undefined): string | undefined {
  return id === undefined ? undefined : byId.get(id)?.src
}

/** Plays a clip once; returns a function that stops and rewinds it. */
export function playSound(src: string | undefined): () => void {
  if (!src || typeof Audio === "undefined") return () => {}
  let audio: HTMLAudioElement
  try {
    audio = new Audio(src)
    const started = audio.play()
    if (started && typeof started.catch === "function") started.catch(() => {})
  } catch {
    return () => {}
  }
  return () => {
    try {
      audio.pause()
      audio.currentTime = 0
    } catch {
      // nothing playing
    }
  }
}

/** Previews: a newer request within 100 ms replaces the pending one. */
export function createDemoPlayer(play: (src: string | undefined) => () => void = playSound, delay = 100) {
  let stop: (() => void) | undefined
  let timer: ReturnType<typeof setTimeout> | undefined
  return (id: string | undefined) => {
    stop?.()
    stop = undefined
    clearTimeout(timer)
    timer = setTimeout(() => {
      timer = undefined
      stop = play(soundSrc(id))
    }, delay)
  }
}

export const playDemoSound = createDemoPlayer()
