// The custom OpenAI-compatible provider form: validation messages per field
// and the configuration written for it.

export interface CustomProviderForm {
  providerID: string
  name: string
  baseURL: string
  apiKey: string
  models: { id: string; name: string }[]
  headers: { key: string; value: string }[]
}

export interface CustomProviderErrors {
  providerID?: string
  name?: string
  baseURL?: string
  models: { id?: string; name?: string }[]
  headers: { key?: string; value?: string }[]
}

const ID_PATTERN = /^[a-z0-9][a-z0-9-_]*$/
const ENV_KEY = /^\{env:([^}]+)\}$/

export function validateCustomProvider(
  form: CustomProviderForm,
  known: { ids: string[]; disabled: string[] },
): CustomProviderErrors {
  const id = form.providerID.trim()
  const errors: CustomProviderErrors = { models: [], headers: [] }
  if (!id) errors.providerID = "Provider ID is required"
  else if (!ID_PATTERN.test(id)) errors.providerID = "Use lowercase letters, numbers, hyphens, or underscores"
  else if (known.ids.includes(id) && !known.disabled.includes(id)) errors.providerID = "That provider ID already exists"
  if (!form.name.trim()) errors.name = "Display name is required"
  const url = form.baseURL.trim()
  if (!url) errors.baseURL = "Base URL is required"
  else if (!/^https?:\/\//.test(url)) errors.baseURL = "Must start with http:// or https://"

  const seenModels = new Set<string>()
  for (const row of form.models) {
    const e: { id?: string; name?: string } = {}
    const mid = row.id.trim()
    if (!mid) e.id = "Required"
    else if (seenModels.has(mid)) e.id = "Duplicate"
    seenModels.add(mid)
    if (!row.name.trim()) e.name = "Required"
    errors.models.push(e)
  }
  const seenHeaders = new Set<string>()
  for (const row of form.headers) {
    const e: { key?: string; value?: string } = {}
    const key = row.key.trim()
    const value = row.value.trim()
    if (key || value) {
      if (!key) e.key = "Required"
      else if (seenHeaders.has(key.toLowerCase())) e.key = "Duplicate"
      if (key) seenHeaders.add(key.toLowerCase())
      if (!value) e.value = "Required"
    }
    errors.headers.push(e)
  }
  return errors
}

export function hasErrors(e: CustomProviderErrors): boolean {
  return !!(e.providerID || e.name || e.baseURL || e.models.some((m) => m.id || m.name) || e.headers.some((h) => h.key || h.value))
}

/** The provider configuration, and the literal key to store (none for an environment key). */
export function customProviderConfig(form: CustomProviderForm): { config: Record<string, unknown>; key?: string } {
  const apiKey = form.apiKey.trim()
  const env = ENV_KEY.exec(apiKey)
  const headers = form.headers
    .filter((h) => h.key.trim() && h.value.trim())
    .map((h) => [h.key.trim(), h.value.trim()] as const)
  const options: Record<string, unknown> = { baseURL: form.baseURL.trim() }
  if (headers.length) options.headers = Object.fromEntries(headers)
  const config: Record<string, unknown> = {
    npm: "@ai-sdk/openai-compatible",
    name: form.name.trim(),
    ...(env ? { env: [env[1].trim()] } : {}),
    options,
    models: Object.fromEntries(form.models.map((m) => [m.id.trim(), { name: m.name.trim() }])),
  }
  return { config, key: env || !apiKey ? undefined : apiKey }
}

/** The confirmation code of an "auto" authorization: the text after the first ":". */
export function confirmationCode(instructions: string): string {
  const colon = instructions.indexOf(":")
  return (colon < 0 ? instructions : instructions.slice(colon + 1)).trim()
}
