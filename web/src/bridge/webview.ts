// The webview plugin.

import { invoke } from "./ipc"

export const setWebviewZoom = (value: number) => invoke<null>("plugin:webview|set_webview_zoom", { value })
