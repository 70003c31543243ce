// The onboarding record (welcome passed, tour open) and opening the demo project.
import { createStore } from "solid-js/store"
import { persisted, Records } from "../../context/persist"

export type OnboardingRecord = { onboarded: boolean; demoMode: boolean }

export function createOnboardingRecord() {
  const [record, setRecord, , ready] = persisted(Records.onboarding(), createStore<OnboardingRecord>({ onboarded: false, demoMode: false }))
  return { record, setRecord, ready }
}

export type OpenDemoDeps = {
  /** The shell's command that copies the demo project; absent outside the desktop shell. */
  invoke?: (command: "copy_demo_workspace") => Promise<unknown>
  setRecord: (fields: Partial<OnboardingRecord>) => void
  markSafetyConfirmed: (directory: string) => void
  openProject: (directory: string) => void
  log?: Pick<Console, "error">
}

/** Copies the demo project and opens it with the tour; a failure lands on the normal view. */
export async function openDemo(deps: OpenDemoDeps): Promise<void> {
  if (!deps.invoke) return deps.setRecord({ onboarded: true })
  let directory: unknown
  try {
    directory = await deps.invoke("copy_demo_workspace")
    if (typeof directory !== "string" || directory === "") throw new Error("no demo folder in the answer")
  } catch (error) {
    ;(deps.log ?? console).error("Failed to open demo:", error)
    return deps.setRecord({ onboarded: true })
  }
  deps.setRecord({ onboarded: true })
  deps.setRecord({ demoMode: true })
  deps.markSafetyConfirmed(directory)
  deps.openProject(directory)
}
