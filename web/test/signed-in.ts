// Init script for browser tests that need the main view: a stored sign-in and the agent server
// the stand-in bridge reports as ready.
// Unless told otherwise, the user has passed the first-run welcome.
export const ONBOARDED_SCRIPT = `(() => {
  const file = "__standin_store__:agentry.global.dat"
  const data = JSON.parse(localStorage.getItem(file) || "{}")
  if (!("onboarding" in data)) {
    data.onboarding = JSON.stringify({ onboarded: true, demoMode: false })
    localStorage.setItem(file, JSON.stringify(data))
  }
})()`

export function signedInScript(agent: { url: string; password?: string }, options: { newUser?: boolean } = {}) {
  return `(() => {
    ${options.newUser ? "" : ONBOARDED_SCRIPT}
    window.__STANDIN_AGENT__ = ${JSON.stringify(agent)}
    if (!localStorage.getItem("zentil_oneapi_auth"))
      localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "ann", token: "sk-browser-test", loginTime: Date.now(), providerID: "zentil-backend" }))
  })()`
}
