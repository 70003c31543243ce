import { afterAll, beforeAll, describe, expect, it, vi } from "vitest"
import { createRoot } from "solid-js"
import { startStandin } from "../../../../tools/vendor-standin/server.mjs"
import { CLEAN_TRANSCRIPT, RAW_TRANSCRIPT } from "../../../../tools/vendor-standin/services.mjs"
import { render } from "@solidjs/testing-library"
import { appendTranscript, CLEANUP_INSTRUCTION, getSpeechKey, recordedFormat, recordingFormat, speechEndpoint, transcribeAudio, waveform } from "./speech"
import { createVoiceInput, TEXTS, VoiceInput, type VoiceDeps } from "./voice-input"

let standin: Awaited<ReturnType<typeof startStandin>>
beforeAll(async () => (standin = await startStandin({ quiet: true })))
afterAll(() => standin.server.close())

const endpoint = () => speechEndpoint(standin.url, "")
const audio = () => new Blob([new Uint8Array([1, 2, 3, 250])], { type: "audio/webm" })

describe("speech service", () => {
  it("transcribes, then tidies up, sending only the speech key", async () => {
    standin.state.requests.length = 0
    const key = standin.state.services.speechKey
    expect(await transcribeAudio(audio(), key, { endpoint: endpoint() })).toBe(CLEAN_TRANSCRIPT)
    const [asr, cleanup] = standin.state.requests
    expect(asr.path).toBe("/speech-api/compatible-mode/v1/chat/completions")
    expect(asr.body.messages[0].content[0].input_audio).toEqual({ data: "data:audio/webm;base64,AQID+g==", format: "webm" })
    expect(cleanup.body).toEqual({
      model: "qwen-turbo",
      messages: [{ role: "system", content: CLEANUP_INSTRUCTION }, { role: "user", content: RAW_TRANSCRIPT }],
      max_tokens: 512,
      temperature: 0.3,
    })
    for (const call of [asr, cleanup]) expect(call.headers).toEqual({ authorization: `Bearer ${key}`, "content-type": "application/json" })
    // the instruction reaches the model as lines: a lead, the rules one per line, the output rule
    expect(CLEANUP_INSTRUCTION).toMatch(/^[^\n]+\n\n整理规则：\n(- [^\n]+\n)+\n直接输出整理后的文字，不加任何说明。$/)

    // the container named twice, as the data address's type and as the format
    standin.state.requests.length = 0
    await transcribeAudio(new Blob([new Uint8Array([0, 0, 0, 24])], { type: "audio/mp4" }), key, { endpoint: endpoint(), format: "mp4" })
    expect(standin.state.requests[0].body.messages[0].content[0].input_audio).toEqual({ data: "data:audio/mp4;base64,AAAAGA==", format: "mp4" })
  })

  it.each([
    ["a refused key fails with the status and body", async () => new Response('{"error":"bad key"}', { status: 401 }), 'STT 请求失败 (401): {"error":"bad key"}'],
  ])("%s", async (_, fetch, message) => {
    await expect(transcribeAudio(audio(), "k", { endpoint: "http://x", fetch })).rejects.toThrow(message)
  })

  it.each([
    ["cleanup fails", [{ choices: [{ message: { content: "raw words" } }] }, 500], "raw words"],
    ["cleanup is blank", [{ choices: [{ message: { content: "raw words" } }] }, { choices: [{ message: { content: "  " } }] }], "raw words"],
    ["transcript is blank", [{ choices: [{ message: { content: " " } }] }], ""],
    ["transcript reply is garbage", ["<html>"], ""],
  ] as const)("falls back when %s", async (_, replies, expected) => {
    let i = 0
    const fetch = async () => {
      const reply = replies[i++]
      return typeof reply === "number" ? new Response("", { status: reply }) : new Response(typeof reply === "string" ? reply : JSON.stringify(reply))
    }
    expect(await transcribeAudio(audio(), "k", { endpoint: "http://x", fetch })).toBe(expected)
  })

  it("takes the key the desktop side handed over, never one the page stored", () => {
    localStorage.setItem("zentil_speech_api_key", "sk-stored")
    localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ token: "sk-vendor" }))
    try {
      const global = window as unknown as { __ZENTIL__?: unknown }
      for (const [injected, key] of [
        [undefined, ""],
        [{ updaterEnabled: true }, ""],
        [{ speechKey: " sk-desktop " }, "sk-desktop"],
        [{ speechKey: 42 }, ""],
      ] as const) {
        global.__ZENTIL__ = injected
        expect(getSpeechKey(), JSON.stringify(injected)).toBe(key)
      }
      delete global.__ZENTIL__
    } finally {
      localStorage.clear()
    }
  })

  it("joins the prompt and the transcript, picks a supported format and draws the waveform", () => {
    expect(appendTranscript("hello", "world")).toBe("hello world")
    expect(appendTranscript("", "world")).toBe("world")
    expect(recordingFormat((t) => t === "audio/ogg")).toEqual({ mimeType: "audio/ogg", format: "ogg" })
    expect(recordingFormat((t) => t !== "audio/ogg")).toEqual({ mimeType: "audio/webm", format: "webm" })
    expect(recordingFormat(() => false)).toBeNull()
    expect(recordingFormat(() => { throw new Error("no test") })).toBeNull()
    const loud = waveform(new Uint8Array(512).fill(255), 0)
    expect(loud).toHaveLength(24)
    expect(loud.every((v) => v === 1)).toBe(true)
    expect(Math.max(...waveform(new Uint8Array(512).fill(128), 0))).toBeLessThanOrEqual(0.24)
  })

  it.each([
    ["audio/mp4; codecs=mp4a.40.2", "mp4"],
    ["audio/mp4", "mp4"],
    ["video/webm;codecs=opus", "webm"],
    ["Audio/Ogg; codecs=opus", "ogg"],
    ["audio/mp4a", null],
    ["audio/wav", null],
    ["", null],
    [undefined, null],
  ])("the recorder's type %j is the container %j", (type, format) => {
    expect(recordedFormat(type)).toEqual(format ? { mimeType: `audio/${format}`, format } : null)
  })
})

function fakeDeps(overrides: Partial<VoiceDeps> = {}) {
  const toasts: string[] = []
  let recorder: { state: string; mimeType?: string; start(): void; stop(): void; ondataavailable: ((e: { data: Blob }) => void) | null; onstop: (() => void) | null } | null = null
  const stopped = vi.fn()
  const deps: VoiceDeps = {
    key: () => "k",
    getUserMedia: async () => ({ getTracks: () => [{ stop: stopped }] }) as unknown as MediaStream,
    createRecorder: (_, mimeType) =>
      (recorder = {
        state: "inactive",
        mimeType,
        start() {
          this.state = "recording"
        },
        stop() {
          this.state = "inactive"
          this.ondataavailable?.({ data: new Blob(["x"]) })
          this.onstop?.()
        },
        ondataavailable: null,
        onstop: null,
      }),
    supportedFormat: () => ({ mimeType: "audio/webm", format: "webm" }),
    createAnalyser: () => null,
    transcribe: vi.fn(async () => "你好世界"),
    toast: (t) => void toasts.push(t),
    frame: () => 0,
    cancelFrame: () => {},
    ...overrides,
  }
  return { deps, toasts, stopped, recorder: () => recorder }
}

const key = (type: string, code: string, init: KeyboardEventInit = {}) => new KeyboardEvent(type, { code, key: code === "Escape" ? "Escape" : "Alt", cancelable: true, ...init })

describe("voice recorder", () => {
  it("right Alt held and released records and inserts; Escape cancels and sends nothing", async () => {
    const { deps, stopped } = fakeDeps()
    const inserted: string[] = []
    const voice = createRoot(() => createVoiceInput(deps, (t) => inserted.push(t)))
    const down = key("keydown", "AltRight")
    voice.handleVoiceKeyDown(down)
    expect(down.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(voice.recording()).toBe(true))
    voice.handleVoiceKeyDown(key("keydown", "AltRight", { repeat: true }))
    voice.handleVoiceKeyUp(key("keyup", "AltRight"))
    expect(voice.recording()).toBe(false)
    expect(stopped).toHaveBeenCalled()
    await vi.waitFor(() => expect(inserted).toEqual(["你好世界"]))
    expect(voice.transcribing()).toBe(false)

    voice.handleVoiceKeyDown(key("keydown", "AltRight"))
    await vi.waitFor(() => expect(voice.recording()).toBe(true))
    const escape = key("keydown", "Escape")
    voice.handleVoiceKeyDown(escape)
    expect(escape.defaultPrevented).toBe(true)
    expect(voice.recording()).toBe(false)
    expect(deps.transcribe).toHaveBeenCalledOnce()
  })

  it("a second press while transcribing does nothing", async () => {
    let finish!: (text: string) => void
    const { deps } = fakeDeps({ transcribe: vi.fn(() => new Promise<string>((r) => (finish = r))) })
    const getUserMedia = vi.spyOn(deps, "getUserMedia")
    const voice = createRoot(() => createVoiceInput(deps, () => {}))
    await voice.startVoiceRecording()
    voice.stopVoiceRecording()
    expect(voice.transcribing()).toBe(true)
    await voice.startVoiceRecording()
    expect(getUserMedia).toHaveBeenCalledOnce()
    finish("")
  })

  it.each([
    ["no key", { key: () => "" }, TEXTS.noKey],
    ["no microphone", { getUserMedia: async () => { throw new DOMException("denied", "NotAllowedError") } }, TEXTS.noMicrophone],
    ["no microphone on the machine", { getUserMedia: async () => { throw new DOMException("none", "NotFoundError") } }, TEXTS.noMicrophone],
    ["a recorder that cannot start", { createRecorder: () => { throw new Error("unsupported") } }, TEXTS.noMicrophone],
    ["an engine that records no audio format", { supportedFormat: () => null }, TEXTS.noRecorder],
  ] as const)("%s ends with its toast", async (_, overrides, text) => {
    const { deps, toasts } = fakeDeps(overrides as Partial<VoiceDeps>)
    const getUserMedia = vi.spyOn(deps, "getUserMedia")
    const voice = createRoot(() => createVoiceInput(deps, () => {}))
    await voice.startVoiceRecording()
    expect(toasts).toEqual([text])
    expect(voice.recording()).toBe(false)
    // the microphone is not even asked for when the recording could not be used
    if (text !== TEXTS.noMicrophone) expect(getUserMedia).not.toHaveBeenCalled()
  })

  it("sends the container the recorder wrote, not the one asked for", async () => {
    const transcribe = vi.fn(async (_blob: Blob, _key: string, _format: string) => "")
    const { deps, recorder } = fakeDeps({ transcribe })
    const voice = createRoot(() => createVoiceInput(deps, () => {}))
    await voice.startVoiceRecording()
    recorder()!.mimeType = "audio/mp4; codecs=mp4a.40.2"
    voice.stopVoiceRecording()
    await vi.waitFor(() => expect(transcribe).toHaveBeenCalledOnce())
    const [blob, key, format] = transcribe.mock.calls[0]
    expect([blob.type, key, format]).toEqual(["audio/mp4", "k", "mp4"])
  })

  it.each([
    ["a release stops and transcribes", "keyup", 1],
    ["Escape cancels and sends nothing", "escape", 0],
  ] as const)("while the microphone is still opening, %s once it is open", async (_, how, sent) => {
    let open!: (stream: MediaStream) => void
    const { deps, stopped } = fakeDeps()
    deps.getUserMedia = () => new Promise((r) => (open = r))
    const voice = createRoot(() => createVoiceInput(deps, () => {}))
    voice.handleVoiceKeyDown(key("keydown", "AltRight"))
    if (how === "keyup") voice.handleVoiceKeyUp(key("keyup", "AltRight"))
    else voice.handleVoiceKeyDown(key("keydown", "Escape"))
    open({ getTracks: () => [{ stop: stopped }] } as unknown as MediaStream)
    await vi.waitFor(() => expect(stopped).toHaveBeenCalled())
    expect(voice.recording()).toBe(false)
    await vi.waitFor(() => expect(deps.transcribe).toHaveBeenCalledTimes(sent))
  })

  it("where nothing can be recorded the button says what to install", async () => {
    const { deps, toasts } = fakeDeps({ supportedFormat: () => null })
    const { container, unmount } = render(() => VoiceInput({ insert: () => {}, deps }))
    const button = container.querySelector<HTMLButtonElement>('button[aria-label="语音输入"]')!
    expect(button.title).toContain("gstreamer1.0-plugins-bad")
    expect(button.hasAttribute("data-unavailable")).toBe(true)
    button.click()
    await vi.waitFor(() => expect(toasts).toEqual([TEXTS.noRecorder]))
    expect(TEXTS.noRecorder).toContain("gstreamer1.0-plugins-bad")
    unmount()
  })

  it("a failed transcription shows its message and inserts nothing", async () => {
    const { deps, toasts } = fakeDeps({ transcribe: async () => { throw new Error("STT 请求失败 (500): x") } })
    const inserted: string[] = []
    const voice = createRoot(() => createVoiceInput(deps, (t) => inserted.push(t)))
    await voice.startVoiceRecording()
    voice.stopVoiceRecording()
    await vi.waitFor(() => expect(toasts).toEqual(["语音识别失败: STT 请求失败 (500): x"]))
    expect(inserted).toEqual([])
  })
})
