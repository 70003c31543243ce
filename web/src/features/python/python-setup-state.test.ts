import { describe, expect, it } from "vitest"
import { failureText, pct, setupDialogShown, stageLabel, statusCardShown, type BannerView, type PythonSetupProgress } from "./python-setup-state"

const event = (stage: string, progress: number | null): PythonSetupProgress => ({ stage, message: "", progress, done: false, error: null })

describe("progress figures", () => {
  it.each([
    [event("install", 0.1), "正在安装 Python...", 10],
    [event("venv", 0.4), "正在创建虚拟环境...", 40],
    [event("packages", 0.6), "正在安装基础包...", 60],
    [event("verify", 0.9), "正在验证安装...", 90],
    [event("done", 1.0), "安装完成！", 100],
    [event("cancelled", 0.0), "安装已取消", 0],
    [event("toString", 0.125), "正在准备...", 13],
    [event("warming", 0.005), "正在准备...", 1],
    [event("install", null), "正在安装 Python...", 0],
    [null, "正在准备...", 0],
  ])("%j reads %s at %i%%", (progress, label, percent) => {
    expect(stageLabel(progress)).toBe(label)
    expect(pct(progress)).toBe(percent)
  })
})

const installed = { installed: true, python_path: "/p", version: "Python 3.12.8", uv_available: true }
const missing = { installed: false, python_path: null, version: null, uv_available: false }
const base: BannerView = { status: undefined, installing: false, dismissed: false, errorText: null, doneReceived: false, forced: false }

describe("what the banner shows", () => {
  it.each<[string, Partial<BannerView>, boolean, boolean]>([
    ["nothing before the first status", {}, false, false],
    ["the dialog when Python is missing", { status: missing }, true, false],
    ["nothing when Python is installed", { status: installed }, false, false],
    ["nothing once put away", { status: missing, dismissed: true }, false, false],
    ["the dialog while installing, even put away", { status: missing, dismissed: true, installing: true }, true, false],
    ["the dialog from the help menu before the status", { forced: true, dismissed: true }, true, false],
    ["the dialog from the help menu when missing, never remind stored", { forced: true, dismissed: true, status: missing }, true, false],
    ["the card from the help menu when installed", { forced: true, status: installed }, false, true],
    ["no card while installing", { forced: true, status: installed, installing: true }, true, false],
    ["nothing after done, though the status still says missing", { doneReceived: true, status: missing }, false, false],
    ["the error after a failure", { errorText: "boom", status: missing }, true, false],
    ["the error even when Python is installed", { errorText: "boom", status: installed }, true, false],
    ["no error once put away", { errorText: "boom", status: missing, dismissed: true }, false, false],
  ])("%s", (_, patch, dialog, card) => {
    const view = { ...base, ...patch }
    expect(setupDialogShown(view)).toBe(dialog)
    expect(statusCardShown(view)).toBe(card)
  })

  it("words a failed set-up from its rejection", () => {
    expect(failureText("uv 工具不可用，请重新安装 Zentil。")).toBe("uv 工具不可用，请重新安装 Zentil。")
    expect(failureText(new Error("spawn failed"))).toBe("spawn failed")
    expect(failureText({ message: "object" })).toBe("object")
    expect(failureText(undefined)).toBe("安装失败")
    expect(failureText({})).toBe("安装失败")
  })
})
