// Applies a stored theme before the application's module runs.
;(function () {
  try {
    var id = localStorage.getItem("agentry-theme-id")
    if (!id) return
    var scheme = localStorage.getItem("agentry-color-scheme") || "system"
    var dark = scheme === "dark" || (scheme === "system" && matchMedia("(prefers-color-scheme: dark)").matches)
    var mode = dark ? "dark" : "light"
    var root = document.documentElement
    root.setAttribute("data-theme", id)
    root.setAttribute("data-color-scheme", mode)
    if (id === "agentry-1") return
    var css = localStorage.getItem("agentry-theme-css-" + id + "-" + mode)
    if (!css) return
    var style = document.createElement("style")
    style.id = "agentry-theme-preload"
    style.textContent =
      ":root{color-scheme:" + mode + ";--text-mix-blend-mode:" + (dark ? "plus-lighter" : "multiply") + ";" + css + "}"
    document.head.appendChild(style)
  } catch (e) {
    // storage unavailable: the application applies its theme itself
  }
})()
