import cascadia400 from "@fontsource/cascadia-code/files/cascadia-code-latin-400-normal.woff2?url"
import cascadia700 from "@fontsource/cascadia-code/files/cascadia-code-latin-700-normal.woff2?url"
import fira400 from "@fontsource/fira-code/files/fira-code-latin-400-normal.woff2?url"
import fira700 from "@fontsource/fira-code/files/fira-code-latin-700-normal.woff2?url"
import plex400 from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2?url"
import plex500 from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-500-normal.woff2?url"
import plex700 from "@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-700-normal.woff2?url"
import inconsolata400 from "@fontsource/inconsolata/files/inconsolata-latin-400-normal.woff2?url"
import inconsolata700 from "@fontsource/inconsolata/files/inconsolata-latin-700-normal.woff2?url"
import intel400 from "@fontsource/intel-one-mono/files/intel-one-mono-latin-400-normal.woff2?url"
import intel700 from "@fontsource/intel-one-mono/files/intel-one-mono-latin-700-normal.woff2?url"
import iosevka400 from "@fontsource/iosevka/files/iosevka-latin-400-normal.woff2?url"
import iosevka700 from "@fontsource/iosevka/files/iosevka-latin-700-normal.woff2?url"
import jetbrains400 from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2?url"
import jetbrains700 from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-700-normal.woff2?url"
import roboto400 from "@fontsource/roboto-mono/files/roboto-mono-latin-400-normal.woff2?url"
import roboto700 from "@fontsource/roboto-mono/files/roboto-mono-latin-700-normal.woff2?url"
import sauce400 from "@fontsource/source-code-pro/files/source-code-pro-latin-400-normal.woff2?url"
import sauce700 from "@fontsource/source-code-pro/files/source-code-pro-latin-700-normal.woff2?url"
import ubuntu400 from "@fontsource/ubuntu-mono/files/ubuntu-mono-latin-400-normal.woff2?url"
import ubuntu700 from "@fontsource/ubuntu-mono/files/ubuntu-mono-latin-700-normal.woff2?url"
import inter from "@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url"
import hack400 from "hack-font/build/web/fonts/hack-regular-subset.woff2?url"
import hack700 from "hack-font/build/web/fonts/hack-bold-subset.woff2?url"
import { Link } from "@solidjs/meta"

// Face rules of the bundled fonts. The monospace choices are served from open
// fonts of the same families (Latin subsets, regular and bold); Meslo LGS has
// no package to bundle it from and is used when the system has it installed.

type Face = { family: string; weight: string; src: string }

const url = (href: string, format = "woff2") => `url("${href}") format("${format}")`
const local = (...names: string[]) => names.map((n) => `local("${n}")`).join(", ")

const nerd = (family: string, regular: string | null, bold: string | null, ...locals: string[]): Face[] => [
  { family, weight: "400", src: [local(family, ...locals), regular && url(regular)].filter(Boolean).join(", ") },
  { family, weight: "700", src: [local(family + " Bold", ...locals.map((l) => l + " Bold")), bold && url(bold)].filter(Boolean).join(", ") },
]

const faces: Face[] = [
  { family: "Inter", weight: "100 900", src: url(inter, "woff2-variations") },
  { family: "IBM Plex Mono", weight: "400", src: url(plex400) },
  { family: "IBM Plex Mono", weight: "500", src: url(plex500) },
  { family: "IBM Plex Mono", weight: "700", src: url(plex700) },
  ...nerd("JetBrains Mono Nerd Font", jetbrains400, jetbrains700, "JetBrains Mono"),
  ...nerd("Fira Code Nerd Font", fira400, fira700, "Fira Code"),
  ...nerd("Cascadia Code Nerd Font", cascadia400, cascadia700, "Cascadia Code"),
  ...nerd("Hack Nerd Font", hack400, hack700, "Hack"),
  ...nerd("Source Code Pro Nerd Font", sauce400, sauce700, "Source Code Pro"),
  ...nerd("Inconsolata Nerd Font", inconsolata400, inconsolata700, "Inconsolata"),
  ...nerd("Roboto Mono Nerd Font", roboto400, roboto700, "Roboto Mono"),
  ...nerd("Ubuntu Mono Nerd Font", ubuntu400, ubuntu700, "Ubuntu Mono"),
  ...nerd("Intel One Mono Nerd Font", intel400, intel700, "Intel One Mono", "IntoneMono Nerd Font"),
  ...nerd("Meslo LGS Nerd Font", null, null, "Meslo LG S", "MesloLGS NF"),
  ...nerd("Iosevka Nerd Font", iosevka400, iosevka700, "Iosevka", "Iosevka Term"),
]

const fallback = (family: string, base: string) =>
  `@font-face { font-family: "${family}"; src: local("${base}"); font-display: swap; font-style: normal; ` +
  `size-adjust: 100%; ascent-override: 97%; descent-override: 25%; line-gap-override: 1%; }`

export const fontFaceCSS = [
  ...faces.map(
    (f) => `@font-face { font-family: "${f.family}"; src: ${f.src}; font-weight: ${f.weight}; font-display: swap; font-style: normal; }`,
  ),
  fallback("Inter Fallback", "Arial"),
  fallback("IBM Plex Mono Fallback", "Courier New"),
].join("\n")

export function Font() {
  return (
    <>
      <style data-component="font">{fontFaceCSS}</style>
      <Link rel="preload" href={inter} as="font" type="font/woff2" crossorigin="anonymous" />
      <Link rel="preload" href={plex400} as="font" type="font/woff2" crossorigin="anonymous" />
    </>
  )
}
