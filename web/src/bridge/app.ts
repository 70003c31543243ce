// The app plugin: the application's identity.

import { invoke } from "./invoke"

export const getName = () => invoke("plugin:app|name")
export const getVersion = () => invoke("plugin:app|version")
export const getIdentifier = () => invoke("plugin:app|identifier")
