import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { AuthPage } from "./auth-page"
import { scriptedVendor, settle, testDeps, useFakeIntervals } from "./test-support"

function open() {
  const vendor = scriptedVendor({
    "GET /wechat-api/api/wechat/qrcode": () => ({ scene: "s1", url: "http://127.0.0.1:9/qr.png" }),
    "GET /wechat-api/api/wechat/check": () => ({ scanned: false }),
    "POST /sms-api/send": () => ({ success: true }),
    "POST /sms-api/sms-login": () => ({ success: false, message: "验证码错误" }),
  })
  const deps = testDeps({ fetch: vendor.fetch })
  const view = render(() => <AuthPage deps={deps} onAuthSuccess={() => {}} />)
  return { vendor, view }
}

const input = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement
const type = (placeholder: string, value: string) => fireEvent.input(input(placeholder), { target: { value } })
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement

describe("sign-in page", () => {
  beforeEach(useFakeIntervals)
  afterEach(() => {
    cleanup()
    vi.useRealTimers()
  })

  it("shows the QR code with its texts, and the terms links open the vendor's pages in a new window", async () => {
    open()
    await settle()
    expect(screen.getByText("请使用微信扫描二维码登录")).toBeTruthy()
    expect(screen.getByAltText("微信登录二维码").getAttribute("src")).toBe("http://127.0.0.1:9/qr.png")
    const terms = screen.getByText("用户协议") as HTMLAnchorElement
    expect([terms.href, terms.target]).toEqual(["http://127.0.0.1:9/terms.html", "_blank"])
    fireEvent.click(terms)
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false)
  })

  it("phone tab: limits the fields, enables the submit button only with both, counts down on the code button", async () => {
    open()
    fireEvent.click(screen.getByRole("tab", { name: "手机登录" }))
    expect([input("输入 11 位手机号").maxLength, input("6 位验证码").maxLength]).toEqual([11, 6])
    expect(button("登录").disabled).toBe(true)
    type("输入 11 位手机号", "13800001111")
    expect(button("登录").disabled).toBe(true)
    type("6 位验证码", "123456")
    expect(button("登录").disabled).toBe(false)

    fireEvent.click(screen.getByRole("checkbox"))
    fireEvent.click(button("获取验证码"))
    await settle()
    expect(button("60s").disabled).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(screen.getByRole("button", { name: "59s" })).toBeTruthy()

    fireEvent.keyDown(input("6 位验证码"), { key: "Enter" })
    await settle()
    expect(screen.getByRole("alert").textContent).toBe("验证码错误")
  })

  it("account tab: keeps at most 20 password characters and its links switch tabs", async () => {
    const { vendor } = open()
    fireEvent.click(screen.getByRole("tab", { name: "账号登录" }))
    expect([input("输入用户名").maxLength, input("输入密码").maxLength, input("输入密码").type]).toEqual([12, 20, "password"])
    fireEvent.click(button("手机号"))
    expect(screen.getByRole("tab", { name: "手机登录" }).getAttribute("aria-selected")).toBe("true")
    fireEvent.click(screen.getByRole("tab", { name: "账号登录" }))
    fireEvent.click(button("微信扫码"))
    await settle()
    expect(vendor.paths("/wechat-api/api/wechat/qrcode")).toHaveLength(2)
  })
})
