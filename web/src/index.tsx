import { render } from "solid-js/web"
import { App } from "./app/app"

const root = document.getElementById("root")
if (root) render(() => <App />, root)
