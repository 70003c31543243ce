// Synthesises the 46 notification sounds and encodes them as AAC (.m4a) into
// src/assets/sounds. Run once by hand (needs gst-launch-1.0 with avenc_aac);
// the encoded files are committed.
import { execFileSync } from "node:child_process"
import fs from "node:fs"
import os from "node:os"
import path from "node:path"

const RATE = 44100
const out = path.resolve(import.meta.dirname, "../src/assets/sounds")
fs.mkdirSync(out, { recursive: true })
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "zentil-sounds-"))

// A note: frequency (Hz), start and length (s), waveform mix and gain.
function render(notes, length) {
  const data = new Float32Array(Math.ceil(length * RATE))
  for (const n of notes) {
    const start = Math.floor(n.at * RATE)
    const count = Math.floor(n.len * RATE)
    for (let i = 0; i < count && start + i < data.length; i++) {
      const t = i / RATE
      const attack = Math.min(1, t / 0.005)
      const decay = Math.exp((-t * (n.decay ?? 8)) / n.len)
      const f = n.freq * (1 + (n.bend ?? 0) * (t / n.len))
      const phase = 2 * Math.PI * f * t
      const tone = Math.sin(phase) + (n.harm ?? 0.25) * Math.sin(2 * phase) + (n.square ?? 0) * Math.sign(Math.sin(phase))
      data[start + i] += (n.gain ?? 0.35) * attack * decay * tone
    }
  }
  return data
}

function wav(raw) {
  // normalise to a peak of 0.8 so overlapping notes never clip
  const peak = raw.reduce((m, v) => Math.max(m, Math.abs(v)), 0) || 1
  const samples = raw.map((v) => (v / peak) * 0.8)
  const buf = Buffer.alloc(44 + samples.length * 2)
  buf.write("RIFF", 0)
  buf.writeUInt32LE(36 + samples.length * 2, 4)
  buf.write("WAVEfmt ", 8)
  buf.writeUInt32LE(16, 16)
  buf.writeUInt16LE(1, 20)
  buf.writeUInt16LE(1, 22)
  buf.writeUInt32LE(RATE, 24)
  buf.writeUInt32LE(RATE * 2, 28)
  buf.writeUInt16LE(2, 32)
  buf.writeUInt16LE(16, 34)
  buf.write("data", 36)
  buf.writeUInt32LE(samples.length * 2, 40)
  samples.forEach((s, i) => buf.writeInt16LE(Math.max(-1, Math.min(1, s)) * 32000, 44 + i * 2))
  return buf
}

const semitone = (base, steps) => base * Math.pow(2, steps / 12)
const sounds = {}
for (let i = 0; i < 10; i++) {
  const base = semitone(660, i * 2 - 6)
  sounds[`alert-${String(i + 1).padStart(2, "0")}`] = render(
    [
      { freq: base, at: 0, len: 0.14 },
      { freq: semitone(base, i % 2 ? 5 : 7), at: 0.16, len: 0.22 },
    ],
    0.42,
  )
}
for (let i = 0; i < 10; i++) {
  const base = semitone(520, i - 4)
  const up = i % 2 === 0
  sounds[`bip-bop-${String(i + 1).padStart(2, "0")}`] = render(
    [
      { freq: up ? base : semitone(base, 7), at: 0, len: 0.08, square: 0.15 },
      { freq: up ? semitone(base, 7) : base, at: 0.1, len: 0.1, square: 0.15 },
    ],
    0.24,
  )
}
for (let i = 0; i < 7; i++) {
  const base = semitone(440, i * 2)
  sounds[`staplebops-${String(i + 1).padStart(2, "0")}`] = render(
    [0, 4, 7].map((step, k) => ({ freq: semitone(base, step + (i % 3)), at: k * 0.07, len: 0.06, decay: 5, harm: 0.5 })),
    0.3,
  )
}
for (let i = 0; i < 12; i++) {
  const base = semitone(330, (i % 6) * 2 - 2)
  sounds[`nope-${String(i + 1).padStart(2, "0")}`] = render(
    [
      { freq: base, at: 0, len: 0.12, bend: i >= 6 ? -0.1 : 0, square: 0.1 },
      { freq: semitone(base, -(3 + (i % 3))), at: 0.14, len: 0.2, bend: -0.05, square: 0.1 },
    ],
    0.38,
  )
}
for (let i = 0; i < 6; i++) {
  const base = semitone(700, i * 2)
  sounds[`yup-${String(i + 1).padStart(2, "0")}`] = render(
    [
      { freq: base, at: 0, len: 0.08 },
      { freq: semitone(base, 4), at: 0.08, len: 0.08 },
      { freq: semitone(base, 7), at: 0.16, len: 0.16 },
    ],
    0.34,
  )
}

for (const [id, samples] of Object.entries(sounds)) {
  const source = path.join(tmp, `${id}.wav`)
  fs.writeFileSync(source, wav(samples))
  execFileSync("gst-launch-1.0", [
    "-q", "filesrc", `location=${source}`, "!", "wavparse", "!", "audioconvert", "!", "audioresample", "!",
    "avenc_aac", "bitrate=48000", "!", "mp4mux", "!", "filesink", `location=${path.join(out, `${id}.m4a`)}`,
  ])
}
fs.rmSync(tmp, { recursive: true })
console.log(`${Object.keys(sounds).length} sounds in ${out}`)
