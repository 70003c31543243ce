// The speech service: transcription of a recording, then a tidy-up of the transcript by a
// language model of the same service. Its address and key are settings; the key is sent only
// to that service, as a Bearer token. The key comes from the desktop side (the user's environment
// or the build's configuration, handed over as `window.__ZENTIL__.speechKey`); the page never
// stores it.

import { resolveVendorUrl } from "../auth/vendor-config"

export const SPEECH_PATH = "/compatible-mode/v1/chat/completions"
export const DEFAULT_SPEECH_BASE = "https://dashscope.aliyuncs.com"

export const CLEANUP_INSTRUCTION = [
  "你是一位语音转写整理助手。输入是语音识别的原始文字，可能含有口语停顿词、重复绕回的表述，或因打断导致的不完整句子。",
  "",
  "整理规则：",
  "- 保留 speaker 的原始用词和表达风格，不要改成书面语",
  "- 去除无意义的语气词和停顿词，包括：嘛、吧、嗯、啊、呃、就是说、然后（作为连接词时）、对（表示确认时）、那个、这个（作为停顿时）",
  "- 去除重复绕回的表述，保留最终意思",
  "- 修正明显的语音识别错误（同音字错误、技术术语误转如配森→Python、杰森→JSON、可劳的→Claude）",
  "- 修正标点符号",
  '- 如果 speaker 用了"第一/第二/第三"或列举了多个并列要点，转换为编号列表格式（1. 2. 3.）',
  "- 绝不添加原文没有的内容",
  "- 绝不改写看起来正确的表述——如果输入看起来没问题，原样返回",
  "",
  "直接输出整理后的文字，不加任何说明。",
].join("\n")

const LOOPBACK = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/

/** The speech endpoint: the build-time setting, else the vendor stand-in's route on a loopback vendor, else the public service. */
export function speechEndpoint(vendor: string = resolveVendorUrl(), buildTime = import.meta.env.VITE_ZENTIL_SPEECH_URL as string | undefined): string {
  const base = buildTime || (LOOPBACK.test(vendor) ? vendor + "/speech-api" : DEFAULT_SPEECH_BASE)
  return base.replace(/\/+$/, "") + SPEECH_PATH
}

/** The speech key the desktop side handed to this page, or the empty text. */
export function getSpeechKey(injected: unknown = typeof window === "undefined" ? undefined : (window as { __ZENTIL__?: unknown }).__ZENTIL__): string {
  const key = (injected as { speechKey?: unknown } | null | undefined)?.speechKey
  return typeof key === "string" ? key.trim() : ""
}

export async function blobToBase64(blob: Blob): Promise<string> {
  const buffer =
    typeof blob.arrayBuffer === "function"
      ? await blob.arrayBuffer()
      : await new Promise<ArrayBuffer>((resolve, reject) => {
          const reader = new FileReader()
          reader.onload = () => resolve(reader.result as ArrayBuffer)
          reader.onerror = () => reject(reader.error)
          reader.readAsArrayBuffer(blob)
        })
  const bytes = new Uint8Array(buffer)
  let binary = ""
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

type SpeechFetch = (url: string, init?: RequestInit) => Promise<Response>

const answerOf = (reply: unknown): string => {
  const content = (reply as { choices?: { message?: { content?: unknown } }[] } | null)?.choices?.[0]?.message?.content
  return typeof content === "string" ? content : ""
}

export async function transcribeAudio(blob: Blob, key: string, options: { endpoint?: string; fetch?: SpeechFetch; format?: string } = {}): Promise<string> {
  const endpoint = options.endpoint ?? speechEndpoint()
  const fetch = options.fetch ?? ((u, i) => globalThis.fetch(u, i))
  const format = options.format ?? "webm"
  const headers = { Authorization: `Bearer ${key}`, "Content-Type": "application/json" }
  const data = await blobToBase64(blob)
  const response = await fetch(endpoint, {
    method: "POST",
    headers,
    body: JSON.stringify({
      model: "qwen3-asr-flash",
      messages: [{ role: "user", content: [{ type: "input_audio", input_audio: { data: `data:audio/${format};base64,${data}`, format } }] }],
    }),
  })
  if (!response.ok) {
    const body = await response.text().catch(() => "")
    throw new Error(`STT 请求失败 (${response.status}): ${body}`)
  }
  const raw = answerOf(await response.json().catch(() => null))
  if (!raw.trim()) return ""
  try {
    const cleanup = await fetch(endpoint, {
      method: "POST",
      headers,
      body: JSON.stringify({
        model: "qwen-turbo",
        messages: [
          { role: "system", content: CLEANUP_INSTRUCTION },
          { role: "user", content: raw },
        ],
        max_tokens: 512,
        temperature: 0.3,
      }),
    })
    if (!cleanup.ok) return raw
    const cleaned = answerOf(await cleanup.json()).trim()
    return cleaned || raw
  } catch {
    return raw
  }
}

/** The prompt text after dictation: the old text, a space and the new text (just the new text when empty). */
export const appendTranscript = (old: string, text: string) => (old.trim() ? `${old} ${text}` : text)

/** The 24 waveform bars from 512 time-domain samples at time t (seconds). */
export function waveform(samples: ArrayLike<number>, t: number, bars = 24): number[] {
  const values: number[] = []
  for (let i = 0; i < bars; i++) {
    const sample = samples[Math.floor((i / bars) * samples.length)] ?? 128
    const amplified = Math.min(1, (Math.abs(sample - 128) / 128) * 4)
    const idle = (Math.sin(t * 4 + i * 0.7) + 1) * 0.12
    values.push(Math.max(idle, amplified))
  }
  return values
}

export type RecordingFormat = { mimeType: string; format: string }

/** The container to record: webm where the recorder offers it, else what it does offer; null when it offers none. */
export function recordingFormat(isSupported: (type: string) => boolean): RecordingFormat | null {
  for (const [mimeType, format] of [["audio/webm", "webm"], ["audio/ogg", "ogg"], ["audio/mp4", "mp4"]] as const) {
    try {
      if (isSupported(mimeType)) return { mimeType, format }
    } catch {
      // an engine without the test: try the next
    }
  }
  return null
}

/**
 * The container a recorder actually wrote, from its MIME type ("audio/mp4; codecs=mp4a.40.2" is
 * audio/mp4); null for an empty or unknown type. The service is told this, not what was asked for.
 */
export function recordedFormat(mimeType: string | undefined): RecordingFormat | null {
  const m = /^\s*(?:audio|video)\/(webm|ogg|mp4)\s*(?:;|$)/i.exec(mimeType ?? "")
  if (!m) return null
  const format = m[1].toLowerCase()
  return { mimeType: `audio/${format}`, format }
}

/** Whether this engine can record audio at all, checked once; WebKitGTK needs GStreamer's muxers for it. */
let support: RecordingFormat | null | undefined
export function recordingSupport(): RecordingFormat | null {
  if (support === undefined) {
    const Recorder = (globalThis as { MediaRecorder?: { isTypeSupported(type: string): boolean } }).MediaRecorder
    support = Recorder ? recordingFormat((type) => Recorder.isTypeSupported(type)) : null
  }
  return support
}

export const RECORDER_MISSING = "无法录音：系统缺少音频录制组件。Linux 上请安装 gstreamer1.0-plugins-bad（sudo apt-get install gstreamer1.0-plugins-bad），然后重启 Zentil"

/** Run at start: says in the console when dictation cannot record here. */
export function checkRecordingSupport(log: (text: string) => void = (text) => console.warn(text)): RecordingFormat | null {
  const found = recordingSupport()
  if (!found) log("⚠️ " + RECORDER_MISSING)
  return found
}
