import { createSignal } from "solid-js"
import { invoke } from "../../bridge/invoke"

export type OsType = "macos" | "windows" | "linux" | "ios" | "android"

// The system the window runs on, asked once per page load. Until the answer arrives the value
// is undefined and the page behaves as on Linux and Windows; a failed read counts as macOS.
const [os, setOs] = createSignal<OsType | undefined>()
let reading: Promise<OsType> | undefined

export function readOsType(): Promise<OsType> {
  reading ??= invoke("plugin:os|os_type").then(
    (value) => {
      setOs(() => value)
      return value
    },
    (error) => {
      console.error("Failed to get OS type:", error)
      setOs("macos")
      return "macos" as const
    },
  )
  return reading
}

export const osType = os

export const isMac = () => os() === "macos"

/** Tests only: forget the answer, so the next read asks again. */
export function resetOsTypeForTests(value?: OsType) {
  reading = value === undefined ? undefined : Promise.resolve(value)
  setOs(() => value)
}
