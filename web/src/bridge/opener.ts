// The opener plugin: web, mail and telephone addresses, and showing a file in its folder.

import { invoke } from "./invoke"

export const openUrl = (url: string) => invoke("plugin:opener|open_url", { url })
export const revealItemInDir = (path: string) => invoke("plugin:opener|reveal_item_in_dir", { paths: [path] })
