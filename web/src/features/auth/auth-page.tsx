// The full-window sign-in page: brand pane on the left, the three ways to sign in on the right.

import { For, Match, onCleanup, Show, Switch, type JSX } from "solid-js"
import brandBackground from "./brand-background.svg"
import type { AuthDeps } from "./deps"
import { createAuthPageState, type AuthPageState, type OnAuthSuccess } from "./auth-page-state"
import type { SignInMethod } from "./types"
import "./auth.css"

const TABS: { method: SignInMethod; label: string }[] = [
  { method: "wechat", label: "微信登录" },
  { method: "phone", label: "手机登录" },
  { method: "account", label: "账号登录" },
]

function Spinner() {
  return <span class="zentil-auth-spinner" aria-hidden="true" />
}

function Field(props: { label: string; hint?: string; children: JSX.Element }) {
  return (
    <label class="zentil-auth-field">
      <span class="zentil-auth-field-label">
        {props.label}
        <Show when={props.hint}>
          <span class="zentil-auth-field-hint">{props.hint}</span>
        </Show>
      </span>
      {props.children}
    </label>
  )
}

function PhoneAndCode(props: { state: AuthPageState; purpose: "login" | "bind"; onEnter: () => void }) {
  const s = props.state
  return (
    <>
      <Field label="手机号">
        <input
          data-slot="phone"
          type="tel"
          inputmode="numeric"
          placeholder="输入 11 位手机号"
          maxLength={11}
          value={s.phone()}
          disabled={s.busy()}
          onInput={(e) => s.setPhone(e.currentTarget.value)}
        />
      </Field>
      <Field label="验证码">
        <div class="zentil-auth-code-row">
          <input
            data-slot="code"
            inputmode="numeric"
            placeholder="6 位验证码"
            maxLength={6}
            value={s.code()}
            disabled={s.busy()}
            onInput={(e) => s.setCode(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault()
                props.onEnter()
              }
            }}
          />
          <button
            type="button"
            data-slot="send-code"
            class="zentil-auth-code-button"
            disabled={s.cooldown() > 0 || s.busy()}
            onClick={() => void s.sendSmsCode(props.purpose)}
          >
            {s.cooldown() > 0 ? `${s.cooldown()}s` : "获取验证码"}
          </button>
        </div>
      </Field>
    </>
  )
}

function SubmitButton(props: { label: string; disabled: boolean; busy: boolean }) {
  return (
    <button type="submit" data-slot="submit" class="zentil-auth-submit" disabled={props.disabled}>
      {props.busy ? "处理中..." : props.label}
    </button>
  )
}

function PhoneTab(props: { state: AuthPageState }) {
  const s = props.state
  return (
    <form
      data-slot="phone-form"
      onSubmit={(e) => {
        e.preventDefault()
        void s.handlePhoneLogin()
      }}
    >
      <PhoneAndCode state={s} purpose="login" onEnter={() => void s.handlePhoneLogin()} />
      <SubmitButton label="登录" busy={s.busy()} disabled={s.busy() || !s.phone() || !s.code()} />
    </form>
  )
}

function AccountTab(props: { state: AuthPageState }) {
  const s = props.state
  return (
    <>
      <form
        data-slot="account-form"
        onSubmit={(e) => {
          e.preventDefault()
          void s.handleAccountAuth()
        }}
      >
        <Field label="用户名" hint="最长 12 位">
          <input
            data-slot="username"
            placeholder="输入用户名"
            maxLength={12}
            autocomplete="username"
            value={s.username()}
            disabled={s.busy()}
            onInput={(e) => s.setUsername(e.currentTarget.value)}
          />
        </Field>
        <Field label="密码" hint="8-20 位">
          <input
            data-slot="password"
            type="password"
            placeholder="输入密码"
            maxLength={20}
            autocomplete="current-password"
            value={s.password()}
            disabled={s.busy()}
            onInput={(e) => s.setPassword(e.currentTarget.value)}
          />
        </Field>
        <SubmitButton label="登录" busy={s.busy()} disabled={s.busy() || !s.username() || !s.password()} />
      </form>
      <p class="zentil-auth-register">
        新用户？使用
        <button type="button" class="zentil-auth-link" onClick={() => s.followLink("wechat")}>
          微信扫码
        </button>
        或
        <button type="button" class="zentil-auth-link" onClick={() => s.followLink("phone")}>
          手机号
        </button>
        注册
      </p>
    </>
  )
}

function WechatTab(props: { state: AuthPageState }) {
  const s = props.state
  return (
    <div class="zentil-auth-wechat" data-slot="wechat" data-qr-state={s.qrState()}>
      <Switch>
        <Match when={s.qrState() === "loading"}>
          <div class="zentil-auth-qr-note">
            <Spinner />
            正在加载二维码...
          </div>
        </Match>
        <Match when={s.qrState() === "ready"}>
          <p>请使用微信扫描二维码登录</p>
          <div class="zentil-auth-qr-frame">
            <img src={s.qrUrl()} alt="微信登录二维码" width={200} height={200} />
          </div>
          <p class="zentil-auth-qr-note">二维码已加载，等待扫码...</p>
          <button type="button" class="zentil-auth-secondary" onClick={() => void s.fetchQrCode()}>
            刷新二维码
          </button>
        </Match>
        <Match when={s.qrState() === "scanned"}>
          <div class="zentil-auth-qr-mark zentil-auth-qr-ok" aria-hidden="true">
            ✓
          </div>
          <p>扫码成功</p>
        </Match>
        <Match when={s.qrState() === "needBind"}>
          <form
            data-slot="bind-form"
            onSubmit={(e) => {
              e.preventDefault()
              void s.handleWechatBind()
            }}
          >
            <h3>绑定手机号</h3>
            <p class="zentil-auth-qr-note">首次使用微信登录，请绑定手机号以完成注册</p>
            <PhoneAndCode state={s} purpose="bind" onEnter={() => void s.handleWechatBind()} />
            <SubmitButton label="绑定并登录" busy={s.busy()} disabled={s.busy() || !s.phone() || !s.code()} />
          </form>
        </Match>
        <Match when={s.qrState() === "error"}>
          <div class="zentil-auth-qr-mark zentil-auth-qr-failed" aria-hidden="true">
            ✕
          </div>
          <p>二维码加载失败</p>
          <button type="button" class="zentil-auth-secondary" onClick={() => void s.fetchQrCode()}>
            重新加载
          </button>
        </Match>
      </Switch>
    </div>
  )
}

function Brand(props: { compact?: boolean }) {
  return (
    <div class={props.compact ? "zentil-auth-brand zentil-auth-brand-compact" : "zentil-auth-brand"}>
      <div class="zentil-auth-brand-name">Zentil</div>
      <div class="zentil-auth-brand-word">Zentil</div>
    </div>
  )
}

export function AuthPage(props: { deps: AuthDeps; onAuthSuccess: OnAuthSuccess }) {
  const s = createAuthPageState(props.deps, props.onAuthSuccess)
  onCleanup(s.dispose)
  const urls = props.deps.urls

  return (
    <div class="zentil-auth" data-component="auth-page">
      <div
        class="zentil-auth-drag"
        data-slot="drag-region"
        onMouseDown={(e) => {
          if (e.button === 0) props.deps.startDragging()
        }}
      />
      <aside class="zentil-auth-left" style={{ "background-image": `url(${brandBackground})` }}>
        <div class="zentil-auth-veil" />
        <div class="zentil-auth-left-content">
          <Brand />
          <div class="zentil-auth-rule" />
          <p class="zentil-auth-tagline">
            你的全能智能研究伙伴
            <br />
            只为让你专注创新
          </p>
          <p class="zentil-auth-motto">Handling Everything, Unleashing Innovation.</p>
        </div>
      </aside>
      <main class="zentil-auth-right">
        <div class="zentil-auth-column">
          <Brand compact />
          <div class="zentil-auth-tabs" role="tablist">
            <For each={TABS}>
              {(tab) => (
                <button
                  type="button"
                  role="tab"
                  class="zentil-auth-tab"
                  aria-selected={s.method() === tab.method}
                  data-active={s.method() === tab.method ? "" : undefined}
                  onClick={() => s.switchMethod(tab.method)}
                >
                  {tab.label}
                </button>
              )}
            </For>
          </div>
          <Switch>
            <Match when={s.method() === "wechat"}>
              <WechatTab state={s} />
            </Match>
            <Match when={s.method() === "phone"}>
              <PhoneTab state={s} />
            </Match>
            <Match when={s.method() === "account"}>
              <AccountTab state={s} />
            </Match>
          </Switch>
          <Show when={s.status()}>
            <div class="zentil-auth-status" data-slot="status" role="status">
              <Spinner />
              {s.status()}
            </div>
          </Show>
          <Show when={s.error()}>
            <div class="zentil-auth-error" data-slot="error" role="alert">
              {s.error()}
            </div>
          </Show>
          <label class="zentil-auth-terms">
            <input
              type="checkbox"
              data-slot="terms"
              checked={s.agreed()}
              onChange={(e) => s.setAgreed(e.currentTarget.checked)}
            />
            <span>
              我已阅读并同意
              <a href={urls.terms} target="_blank" rel="noopener noreferrer" onClick={(e) => e.stopPropagation()}>
                用户协议
              </a>
              和
              <a href={urls.privacy} target="_blank" rel="noopener noreferrer" onClick={(e) => e.stopPropagation()}>
                隐私政策
              </a>
            </span>
          </label>
        </div>
      </main>
    </div>
  )
}
