// The webview plugin.

import { invoke } from "./invoke"

export const setWebviewZoom = (value: number) => invoke("plugin:webview|set_webview_zoom", { value })
