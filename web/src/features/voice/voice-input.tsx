// Dictation into the prompt: hold right Alt (or press the microphone button) to record, release
// to transcribe, Escape to cancel. The transcript, tidied up by the speech service, is appended.
import { createSignal, For, onCleanup, onMount, Show } from "solid-js"
import { Icon } from "../../ui/icon"
import { showToast } from "../../ui/toast"
import { getSpeechKey, RECORDER_MISSING, recordedFormat, recordingSupport, transcribeAudio, waveform, type RecordingFormat } from "./speech"
import "./voice.css"

export const TEXTS = {
  noKey: "请先在设置中配置 SiliconFlow API Key",
  noMicrophone: "无法访问麦克风，请检查权限设置",
  failed: "语音识别失败: ",
  noRecorder: RECORDER_MISSING,
  unavailable: "语音输入不可用：请安装 gstreamer1.0-plugins-bad",
}

type Recorder = {
  state: string
  mimeType?: string
  start(): void
  stop(): void
  ondataavailable: ((event: { data: Blob }) => void) | null
  onstop: (() => void) | null
}

type Analyser = { read(into: Uint8Array): void; close(): void }

export type VoiceDeps = {
  key: () => string
  getUserMedia: () => Promise<MediaStream>
  createRecorder: (stream: MediaStream, mimeType: string) => Recorder
  // the container to ask the recorder for; null where the engine records no audio format
  supportedFormat: () => RecordingFormat | null
  createAnalyser: (stream: MediaStream) => Analyser | null
  transcribe: (blob: Blob, key: string, format: string) => Promise<string>
  toast: (text: string) => void
  frame: (fn: () => void) => number
  cancelFrame: (id: number) => void
}

function browserAnalyser(stream: MediaStream): Analyser | null {
  const Context = globalThis.AudioContext
  if (!Context) return null
  const context = new Context()
  void context.resume().catch(() => {})
  const analyser = context.createAnalyser()
  analyser.fftSize = 512
  analyser.smoothingTimeConstant = 0.65
  context.createMediaStreamSource(stream).connect(analyser)
  return { read: (into) => analyser.getByteTimeDomainData(into as Uint8Array<ArrayBuffer>), close: () => void context.close().catch(() => {}) }
}

export function browserVoiceDeps(): VoiceDeps {
  return {
    key: () => getSpeechKey(),
    getUserMedia: () => navigator.mediaDevices.getUserMedia({ audio: true }),
    createRecorder: (stream, mimeType) => new MediaRecorder(stream, { mimeType }) as unknown as Recorder,
    supportedFormat: recordingSupport,
    createAnalyser: browserAnalyser,
    transcribe: (blob, key, format) => transcribeAudio(blob, key, { format }),
    toast: (text) => showToast({ variant: "error", title: text }),
    frame: (fn) => requestAnimationFrame(fn),
    cancelFrame: (id) => cancelAnimationFrame(id),
  }
}

/** The recorder's states and moves; `insert` receives the trimmed transcript. */
export function createVoiceInput(deps: VoiceDeps, insert: (text: string) => void) {
  const [recording, setRecording] = createSignal(false)
  const [transcribing, setTranscribing] = createSignal(false)
  const [levels, setLevels] = createSignal<number[]>(Array(24).fill(0))
  let recorder: Recorder | null = null
  let analyser: Analyser | null = null
  let frameId = 0
  let cancelled = false
  let starting = false
  // a release or Escape that came while the microphone was still being opened
  let pending = false

  const stopWaveformAnimation = () => {
    deps.cancelFrame(frameId)
    analyser?.close()
    analyser = null
    setLevels(Array(24).fill(0))
  }

  const startVoiceRecording = async () => {
    if (recording() || transcribing() || starting) return
    const key = deps.key()
    if (!key) return deps.toast(TEXTS.noKey)
    const asked = deps.supportedFormat()
    if (!asked) return deps.toast(TEXTS.noRecorder)
    starting = true
    pending = false
    cancelled = false
    let stream: MediaStream
    try {
      stream = await deps.getUserMedia()
    } catch {
      starting = false
      return deps.toast(TEXTS.noMicrophone)
    }
    const chunks: Blob[] = []
    try {
      analyser = deps.createAnalyser(stream)
      const samples = new Uint8Array(512)
      const tick = () => {
        if (!analyser) return
        analyser.read(samples)
        setLevels(waveform(samples, performance.now() / 1000))
        frameId = deps.frame(tick)
      }
      if (analyser) frameId = deps.frame(tick)
      const active = deps.createRecorder(stream, asked.mimeType)
      active.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) chunks.push(event.data)
      }
      active.onstop = () => {
        for (const track of stream.getTracks()) track.stop()
        stopWaveformAnimation()
        setRecording(false)
        recorder = null
        if (cancelled) {
          cancelled = false
          return
        }
        setTranscribing(true)
        // the container the recorder wrote, whatever was asked for
        const written = recordedFormat(active.mimeType) ?? recordedFormat(chunks[0]?.type) ?? asked
        deps
          .transcribe(new Blob(chunks, { type: written.mimeType }), key, written.format)
          .then((text) => {
            if (text.trim()) insert(text.trim())
          })
          .catch((error: unknown) => deps.toast(TEXTS.failed + (error instanceof Error ? error.message : String(error))))
          .finally(() => setTranscribing(false))
      }
      active.start()
      recorder = active
      setRecording(true)
      const early = pending
      starting = false
      if (early) stopVoiceRecording()
    } catch {
      for (const track of stream.getTracks()) track.stop()
      stopWaveformAnimation()
      deps.toast(TEXTS.noMicrophone)
    } finally {
      starting = false
      pending = false
    }
  }
  function stopVoiceRecording() {
    if (starting) pending = true
    if (recorder && recorder.state !== "inactive") recorder.stop()
  }
  function cancelVoiceRecording() {
    cancelled = true
    stopVoiceRecording()
  }
  const toggleVoice = () => (recording() ? stopVoiceRecording() : void startVoiceRecording())

  const handleVoiceKeyDown = (event: KeyboardEvent) => {
    if (event.code === "AltRight" && !event.repeat) {
      event.preventDefault()
      if (!recording()) void startVoiceRecording()
    } else if (event.key === "Escape" && (recording() || starting)) {
      event.preventDefault()
      cancelVoiceRecording()
    }
  }
  const handleVoiceKeyUp = (event: KeyboardEvent) => {
    if (event.code === "AltRight" && (recording() || starting)) stopVoiceRecording()
  }
  const dispose = () => {
    cancelled = true
    stopVoiceRecording()
    stopWaveformAnimation()
  }

  return { recording, transcribing, levels, startVoiceRecording, stopVoiceRecording, cancelVoiceRecording, toggleVoice, handleVoiceKeyDown, handleVoiceKeyUp, dispose }
}

export function VoiceInput(props: { insert: (text: string) => void; deps?: VoiceDeps; windows?: boolean }) {
  const deps = props.deps ?? browserVoiceDeps()
  const voice = createVoiceInput(deps, props.insert)
  // where the engine records nothing, the button says what to install (a press says it too)
  const unavailable = deps.supportedFormat() === null
  onMount(() => {
    document.addEventListener("keydown", voice.handleVoiceKeyDown)
    document.addEventListener("keyup", voice.handleVoiceKeyUp)
  })
  onCleanup(() => {
    document.removeEventListener("keydown", voice.handleVoiceKeyDown)
    document.removeEventListener("keyup", voice.handleVoiceKeyUp)
    voice.dispose()
  })
  return (
    <div data-slot="prompt-voice" class="voice">
      <Show when={voice.recording()}>
        <div data-slot="voice-bar" class="voice-bar" onMouseDown={(e) => e.preventDefault()}>
          <button type="button" aria-label="取消录音" onClick={voice.cancelVoiceRecording}>✕</button>
          <div class="voice-wave">
            <For each={voice.levels().slice(0, 14)}>{(v) => <span style={{ height: `${Math.max(4, v * 18)}px` }} />}</For>
          </div>
          <button type="button" aria-label="完成录音" class="voice-done" onClick={voice.stopVoiceRecording}>✓</button>
        </div>
      </Show>
      <Show when={voice.transcribing()}>
        <div data-slot="voice-busy" class="voice-busy">
          <span class="voice-pulse" />
          识别中...
        </div>
      </Show>
      <button
        type="button"
        aria-label="语音输入"
        title={unavailable ? TEXTS.unavailable : props.windows ? "语音输入 (右 Alt 键)" : "语音输入"}
        data-recording={voice.recording() ? "" : undefined}
        data-unavailable={unavailable ? "" : undefined}
        disabled={voice.transcribing()}
        onMouseDown={(e) => e.preventDefault()}
        onClick={voice.toggleVoice}
      >
        <Icon name="microphone" size="small" />
      </button>
    </div>
  )
}
