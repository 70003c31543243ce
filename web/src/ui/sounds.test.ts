import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { createDemoPlayer, SOUND_IDS, SOUNDS, soundSrc } from "./sounds"

describe("sound table", () => {
  it("has a clip and a label key for every id", () => {
    expect(SOUND_IDS.slice(0, 2)).toEqual(["alert-01", "alert-02"])
    expect(SOUNDS.find((s) => s.id === "bip-bop-01")?.label).toBe("sound.option.bipbop01")
    for (const s of SOUNDS) expect(s.src, s.id).toBeTruthy()
    expect(soundSrc("nope-03")).toBeTruthy()
    expect(soundSrc("nope-99")).toBeUndefined()
    expect(soundSrc("__proto__")).toBeUndefined()
  })
})

describe("preview playback", () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it("arrowing through ten options plays only the last one", () => {
    const played: (string | undefined)[] = []
    const stops = vi.fn()
    const demo = createDemoPlayer((src) => (played.push(src), stops))
    for (const id of SOUND_IDS.slice(0, 10)) {
      demo(id)
      vi.advanceTimersByTime(30)
    }
    vi.advanceTimersByTime(100)
    expect(played).toEqual([soundSrc("alert-10")])
    demo("yup-01")
    expect(stops).toHaveBeenCalledOnce()
    vi.advanceTimersByTime(100)
    expect(played).toHaveLength(2)
  })
})
