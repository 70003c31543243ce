// Connecting model providers: choose one, sign in by API key or OAuth, or
// describe an OpenAI-compatible provider by hand.
import { createMemo, createSignal, Index, onCleanup, Show, type JSX } from "solid-js"
import { createStore } from "solid-js/store"
import type { ProviderAuthMethod } from "../../client/types"
import { useGlobalSDK } from "../../context/global-sdk"
import { useGlobalSync } from "../../context/global-sync"
import { useLanguage } from "../../context/language"
import { POPULAR_PROVIDERS } from "../../context/models-state"
import { usePlatform } from "../../context/platform"
import { Spinner } from "../../ui/basics"
import { Dialog } from "../../ui/dialog"
import type { DialogStack } from "../../ui/dialog-stack"
import { useDialog } from "../../ui/dialog-stack"
import { Icon } from "../../ui/icon"
import { List } from "../../ui/list"
import { ProviderIcon } from "../../ui/more"
import { showToast } from "../../ui/toast"
import { errorMessage } from "../prompt/request"
import { confirmationCode, customProviderConfig, hasErrors, validateCustomProvider, type CustomProviderErrors, type CustomProviderForm } from "./custom-provider"
import "./providers.css"

export const CUSTOM_ID = "_custom"
export const AUTHORIZE_MIN_MS = 1000
const DOCS_URL = "https://zentil.ai/docs/providers"
const GATEWAY_URL = "https://zentil.ai/one-api"

export function openProviderDialog(dialog: DialogStack, providerID?: string) {
  if (providerID) dialog.show(() => <DialogConnectProvider provider={providerID} />)
  else dialog.show(() => <DialogSelectProvider />)
}

function useT() {
  const language = useLanguage()
  return (key: string, params?: Record<string, string>) => language.t(key, params) ?? key
}

interface Row {
  id: string
  name: string
}

export function DialogSelectProvider() {
  const t = useT()
  const sync = useGlobalSync()
  const dialog = useDialog()
  const [search, setSearch] = createSignal("")
  const rows = createMemo<Row[]>(() => {
    const all = sync.data.provider.all.map((p) => ({ id: p.id, name: p.name }))
    const popular = all.filter((p) => POPULAR_PROVIDERS.includes(p.id)).sort((a, b) => POPULAR_PROVIDERS.indexOf(a.id) - POPULAR_PROVIDERS.indexOf(b.id))
    const rest = all.filter((p) => !POPULAR_PROVIDERS.includes(p.id)).sort((a, b) => a.name.localeCompare(b.name))
    return [{ id: CUSTOM_ID, name: t("provider.custom.title") }, ...popular, ...rest]
  })
  const note = (id: string) =>
    id === "anthropic" ? "dialog.provider.anthropic.note" : id === "openai" ? "dialog.provider.openai.note" : id.startsWith("github-copilot") ? "dialog.provider.copilot.note" : undefined
  return (
    <Dialog title={t("command.provider.connect")}>
      <input data-slot="provider-search" autofocus placeholder={t("dialog.provider.search.placeholder")} value={search()} onInput={(e) => setSearch(e.currentTarget.value)} />
      <List<Row>
        items={rows()}
        key={(r) => r.id}
        search={search()}
        filterKeys={["id", "name"]}
        groupBy={(r) => (r.id === CUSTOM_ID || POPULAR_PROVIDERS.includes(r.id) ? t("dialog.provider.group.popular") : t("dialog.provider.group.other"))}
        emptyMessage={t("dialog.provider.empty")}
        onSelect={(r) => {
          if (r.id === CUSTOM_ID) dialog.show(() => <DialogCustomProvider back="list" />)
          else dialog.show(() => <DialogConnectProvider provider={r.id} />)
        }}
      >
        {(r) => (
          <span data-slot="provider-row" data-provider={r.id}>
            <ProviderIcon id={r.id === CUSTOM_ID ? "synthetic" : r.id} />
            {r.name}
            <Show when={r.id === CUSTOM_ID}>
              <span data-slot="tag">{t("settings.providers.tag.custom")}</span>
            </Show>
            <Show when={r.id === "agentry"}>
              <span data-slot="tag">{t("dialog.provider.tag.recommended")}</span>
            </Show>
            <Show when={note(r.id)}>{(key) => <span data-slot="note">{t(key())}</span>}</Show>
          </span>
        )}
      </List>
    </Dialog>
  )
}

type Authorization = { method: "code" | "auto"; url: string; instructions: string }

export function DialogConnectProvider(props: { provider: string }) {
  const t = useT()
  const sync = useGlobalSync()
  const sdk = useGlobalSDK()
  const platform = usePlatform()
  const dialog = useDialog()
  let closed = false
  let timer: ReturnType<typeof setTimeout> | undefined
  onCleanup(() => {
    closed = true
    clearTimeout(timer)
  })

  const name = () => sync.data.provider.all.find((p) => p.id === props.provider)?.name ?? props.provider
  const methods = createMemo<ProviderAuthMethod[]>(() => {
    const listed = sync.data.provider_auth[props.provider]
    return listed?.length ? listed : [{ type: "api", label: t("provider.connect.method.apiKey") }]
  })
  const [state, setState] = createStore<{ method?: number; authorization?: Authorization; status?: "pending" | "complete" | "error"; error?: string }>({
    method: methods().length === 1 ? 0 : undefined,
  })
  const method = () => (state.method === undefined ? undefined : methods()[state.method])
  const title = () =>
    props.provider === "anthropic" && /max/i.test(method()?.label ?? "")
      ? t("provider.connect.title.anthropicProMax")
      : t("provider.connect.title", { provider: name() })

  const complete = async () => {
    if (closed) return
    await sdk.client.global.dispose().catch(() => {})
    if (closed) return
    dialog.close()
    showToast({
      variant: "success",
      title: t("provider.connect.toast.connected.title", { provider: name() }),
      description: t("provider.connect.toast.connected.description", { provider: name() }),
    })
  }

  const choose = async (index: number) => {
    setState({ method: index, error: undefined, status: undefined })
    const m = methods()[index]
    if (m.type !== "oauth") return
    setState("status", "pending")
    const started = Date.now()
    try {
      const reply = await sdk.client.provider.oauth.authorize({ providerID: props.provider, method: index })
      const wait = AUTHORIZE_MIN_MS - (Date.now() - started)
      if (wait > 0) await new Promise<void>((resolve) => (timer = setTimeout(resolve, wait)))
      if (closed) return
      setState({ status: undefined, authorization: reply.data as Authorization })
      if (reply.data?.method === "auto") void autoCallback(index)
      if (reply.data?.url) platform.openLink(reply.data.url)
    } catch (error) {
      if (closed) return
      setState({ status: "error", error: errorMessage(error, t("common.requestFailed")) })
    }
  }

  const autoCallback = async (index: number) => {
    try {
      await sdk.client.provider.oauth.callback({ providerID: props.provider, method: index })
      await complete()
    } catch (error) {
      if (!closed) setState({ status: "error", error: errorMessage(error, t("common.requestFailed")) })
    }
  }

  const goBack = () => {
    if (methods().length === 1) return dialog.show(() => <DialogSelectProvider />)
    if (state.authorization) return setState({ authorization: undefined, method: undefined, status: undefined })
    if (state.method !== undefined) return setState({ method: undefined, status: undefined })
    dialog.show(() => <DialogSelectProvider />)
  }

  const [apiKey, setApiKey] = createSignal("")
  const [code, setCode] = createSignal("")
  const [fieldError, setFieldError] = createSignal<string>()

  const submitKey = async (e: Event) => {
    e.preventDefault()
    if (!apiKey().trim()) return setFieldError(t("provider.connect.apiKey.required"))
    setFieldError(undefined)
    try {
      await sdk.client.auth.set({ providerID: props.provider, auth: { type: "api", key: apiKey().trim() } })
      await complete()
    } catch (error) {
      setFieldError(errorMessage(error, t("common.requestFailed")))
    }
  }

  const submitCode = async (e: Event) => {
    e.preventDefault()
    if (!code().trim()) return setFieldError(t("provider.connect.oauth.code.required"))
    setFieldError(undefined)
    try {
      const reply = await sdk.client.provider.oauth.callback({ providerID: props.provider, method: state.method!, code: code().trim() })
      if (reply.data === false) return setFieldError(t("provider.connect.oauth.code.invalid"))
      await complete()
    } catch (error) {
      setFieldError(errorMessage(error, t("provider.connect.oauth.code.invalid")))
    }
  }

  const link = (url: string, text: string) => (
    <a href={url} onClick={(e) => (e.preventDefault(), platform.openLink(url))}>
      {text}
    </a>
  )

  return (
    <Dialog
      title={
        <span data-slot="connect-title">
          <button type="button" aria-label={t("common.goBack")} onClick={goBack}>
            <Icon name="arrow-left" size="small" />
          </button>
          {title()}
        </span>
      }
    >
      <div data-component="connect-provider" data-provider={props.provider}>
        <Show when={state.method === undefined}>
          <p>{t("provider.connect.selectMethod", { provider: name() })}</p>
          <List<{ index: number; m: ProviderAuthMethod }>
            items={methods().map((m, index) => ({ index, m }))}
            key={(x) => String(x.index)}
            onSelect={(x) => void choose(x.index)}
          >
            {(x) => <span data-slot="method">{x.m.type === "api" ? t("provider.connect.method.apiKey") : x.m.label}</span>}
          </List>
        </Show>
        <Show when={state.status === "pending"}>
          <p data-slot="status">
            <Spinner /> {t("provider.connect.status.inProgress")}
          </p>
        </Show>
        <Show when={state.status === "error"}>
          <p data-slot="status" role="alert">
            {t("provider.connect.status.failed", { error: state.error ?? "" })}
          </p>
        </Show>
        <Show when={method()?.type === "api"}>
          <Show
            when={props.provider === "agentry"}
            fallback={<p>{t("provider.connect.apiKey.description", { provider: name() })}</p>}
          >
            <p>{t("provider.connect.agentryZen.line1")}</p>
            <p>{t("provider.connect.agentryZen.line2")}</p>
            <p>
              {t("provider.connect.agentryZen.visit.prefix")}
              {link(GATEWAY_URL, t("provider.connect.agentryZen.visit.link"))}
              {t("provider.connect.agentryZen.visit.suffix")}
            </p>
          </Show>
          <form data-slot="api-key-form" onSubmit={submitKey}>
            <label>
              {t("provider.connect.apiKey.label", { provider: name() })}
              <input name="apiKey" autofocus placeholder={t("provider.connect.apiKey.placeholder")} value={apiKey()} onInput={(e) => setApiKey(e.currentTarget.value)} />
            </label>
            <Show when={fieldError()}>
              <p data-slot="field-error" role="alert">
                {fieldError()}
              </p>
            </Show>
            <button type="submit">{t("common.submit")}</button>
          </form>
        </Show>
        <Show when={state.authorization?.method === "code" ? state.authorization : undefined}>
          {(auth) => (
            <form data-slot="code-form" onSubmit={submitCode}>
              <p>
                {t("provider.connect.oauth.code.visit.prefix")}
                {link(auth().url, t("provider.connect.oauth.code.visit.link"))}
                {t("provider.connect.oauth.code.visit.suffix")}
              </p>
              <label>
                {t("provider.connect.oauth.code.label", { method: method()?.label ?? "" })}
                <input name="code" autofocus placeholder={t("provider.connect.oauth.code.placeholder")} value={code()} onInput={(e) => setCode(e.currentTarget.value)} />
              </label>
              <Show when={fieldError()}>
                <p data-slot="field-error" role="alert">
                  {fieldError()}
                </p>
              </Show>
              <button type="submit">{t("common.submit")}</button>
            </form>
          )}
        </Show>
        <Show when={state.authorization?.method === "auto" && state.status !== "error" ? state.authorization : undefined}>
          {(auth) => (
            <div data-slot="auto-auth">
              <label>
                {t("provider.connect.oauth.auto.confirmationCode")}
                <input data-slot="confirmation-code" readOnly value={confirmationCode(auth().instructions ?? "")} />
              </label>
              <p>
                {t("provider.connect.oauth.auto.visit.prefix")}
                {link(auth().url, t("provider.connect.oauth.auto.visit.link"))}
                {t("provider.connect.oauth.auto.visit.suffix")}
              </p>
              <p>
                <Spinner /> {t("provider.connect.status.waiting")}
              </p>
            </div>
          )}
        </Show>
      </div>
    </Dialog>
  )
}

const emptyForm = (): CustomProviderForm => ({
  providerID: "",
  name: "",
  baseURL: "",
  apiKey: "",
  models: [{ id: "", name: "" }],
  headers: [{ key: "", value: "" }],
})

export function DialogCustomProvider(props: { back: "close" | "list" }) {
  const t = useT()
  const sync = useGlobalSync()
  const sdk = useGlobalSDK()
  const platform = usePlatform()
  const dialog = useDialog()
  const [form, setForm] = createStore<CustomProviderForm>(emptyForm())
  const [errors, setErrors] = createSignal<CustomProviderErrors>({ models: [], headers: [] })
  const [saving, setSaving] = createSignal(false)

  const known = () => ({
    ids: sync.data.provider.all.map((p) => p.id),
    disabled: (sync.data.config?.disabled_providers as string[] | undefined) ?? [],
  })

  const save = async (e: Event) => {
    e.preventDefault()
    if (saving()) return
    const found = validateCustomProvider(form, known())
    setErrors(found)
    if (hasErrors(found)) return
    setSaving(true)
    const id = form.providerID.trim()
    const { config, key } = customProviderConfig(form)
    try {
      if (key) await sdk.client.auth.set({ providerID: id, auth: { type: "api", key } })
      await sync.updateConfig({ provider: { [id]: config }, disabled_providers: known().disabled.filter((d) => d !== id) })
      dialog.close()
      showToast({
        variant: "success",
        title: t("provider.connect.toast.connected.title", { provider: form.name.trim() }),
        description: t("provider.connect.toast.connected.description", { provider: form.name.trim() }),
      })
    } catch (error) {
      showToast({ variant: "error", title: t("common.requestFailed"), description: errorMessage(error, t("common.requestFailed")) })
    } finally {
      setSaving(false)
    }
  }

  const field = (label: string, input: JSX.Element, error?: string, description?: string) => (
    <label data-slot="field">
      <span>{label}</span>
      {input}
      <Show when={description}>
        <small>{description}</small>
      </Show>
      <Show when={error}>
        <small data-slot="field-error" role="alert">
          {error}
        </small>
      </Show>
    </label>
  )

  return (
    <Dialog
      title={
        <span data-slot="custom-provider-title">
          <button type="button" aria-label={t("common.goBack")} onClick={() => (props.back === "close" ? dialog.close() : dialog.show(() => <DialogSelectProvider />))}>
            <Icon name="arrow-left" size="small" />
          </button>
          {t("provider.custom.title")}
        </span>
      }
    >
      <form data-component="custom-provider" onSubmit={save}>
        <p>
          Configure an OpenAI-compatible provider. See the{" "}
          <a href={DOCS_URL} onClick={(e) => (e.preventDefault(), platform.openLink(DOCS_URL))}>
            provider config docs
          </a>
          .
        </p>
        {field(
          "Provider ID",
          <input name="providerID" autofocus placeholder="myprovider" value={form.providerID} onInput={(e) => setForm("providerID", e.currentTarget.value)} />,
          errors().providerID,
          "Lowercase letters, numbers, hyphens, or underscores",
        )}
        {field("Display name", <input name="name" placeholder="My AI Provider" value={form.name} onInput={(e) => setForm("name", e.currentTarget.value)} />, errors().name)}
        {field(
          "Base URL",
          <input name="baseURL" placeholder="https://api.myprovider.com/v1" value={form.baseURL} onInput={(e) => setForm("baseURL", e.currentTarget.value)} />,
          errors().baseURL,
        )}
        {field(
          "API key",
          <input name="apiKey" placeholder="API key" value={form.apiKey} onInput={(e) => setForm("apiKey", e.currentTarget.value)} />,
          undefined,
          "Optional. Leave empty if you manage auth via headers.",
        )}
        <fieldset data-slot="models">
          <legend>Models</legend>
          <Index each={form.models}>
            {(row, i) => (
              <div data-slot="model-row">
                <input placeholder="model-id" value={row().id} onInput={(e) => setForm("models", i, "id", e.currentTarget.value)} />
                <Show when={errors().models[i]?.id}>
                  <small data-slot="field-error">{errors().models[i]?.id}</small>
                </Show>
                <input placeholder="Display Name" value={row().name} onInput={(e) => setForm("models", i, "name", e.currentTarget.value)} />
                <Show when={errors().models[i]?.name}>
                  <small data-slot="field-error">{errors().models[i]?.name}</small>
                </Show>
                <button type="button" aria-label="Remove model" disabled={form.models.length <= 1} onClick={() => setForm("models", (m) => m.filter((_, j) => j !== i))}>
                  <Icon name="close-small" size="small" />
                </button>
              </div>
            )}
          </Index>
          <button type="button" onClick={() => setForm("models", (m) => [...m, { id: "", name: "" }])}>
            Add model
          </button>
        </fieldset>
        <fieldset data-slot="headers">
          <legend>Headers (optional)</legend>
          <Index each={form.headers}>
            {(row, i) => (
              <div data-slot="header-row">
                <input placeholder="Header-Name" value={row().key} onInput={(e) => setForm("headers", i, "key", e.currentTarget.value)} />
                <Show when={errors().headers[i]?.key}>
                  <small data-slot="field-error">{errors().headers[i]?.key}</small>
                </Show>
                <input placeholder="value" value={row().value} onInput={(e) => setForm("headers", i, "value", e.currentTarget.value)} />
                <Show when={errors().headers[i]?.value}>
                  <small data-slot="field-error">{errors().headers[i]?.value}</small>
                </Show>
                <button type="button" aria-label="Remove header" onClick={() => setForm("headers", (h) => h.filter((_, j) => j !== i))}>
                  <Icon name="close-small" size="small" />
                </button>
              </div>
            )}
          </Index>
          <button type="button" onClick={() => setForm("headers", (h) => [...h, { key: "", value: "" }])}>
            Add header
          </button>
        </fieldset>
        <button type="submit" disabled={saving()}>
          {saving() ? "Saving..." : t("common.submit")}
        </button>
      </form>
    </Dialog>
  )
}

