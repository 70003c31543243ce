// Init script for browser tests that need the main view: a stored sign-in and the agent server
// the stand-in bridge reports as ready.
export function signedInScript(agent: { url: string; password?: string }) {
  return `(() => {
    window.__STANDIN_AGENT__ = ${JSON.stringify(agent)}
    if (!localStorage.getItem("zentil_oneapi_auth"))
      localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "ann", token: "sk-browser-test", loginTime: Date.now(), providerID: "zentil-backend" }))
  })()`
}
