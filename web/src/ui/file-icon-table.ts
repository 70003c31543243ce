// Which sprite symbol stands for a file or folder name. Keys are lower case.

export const fileNames: Record<string, string> = {
  "readme.md": "Readme", readme: "Readme", "readme.txt": "Readme", "changelog.md": "Changelog", changelog: "Changelog",
  "license": "License", "license.md": "License", "license.txt": "License", "copying": "License",
  "package.json": "Nodejs", "package-lock.json": "Npm", ".npmrc": "Npm", ".nvmrc": "Nodejs", ".node-version": "Nodejs",
  "yarn.lock": "Yarn", ".yarnrc": "Yarn", ".yarnrc.yml": "Yarn", "pnpm-lock.yaml": "Pnpm", "pnpm-workspace.yaml": "Pnpm",
  "bun.lock": "Bun", "bun.lockb": "Bun", "bunfig.toml": "Bun",
  dockerfile: "Docker", ".dockerignore": "Docker", "docker-compose.yml": "Docker", "docker-compose.yaml": "Docker",
  "compose.yml": "Docker", "compose.yaml": "Docker", containerfile: "Docker",
  ".gitignore": "Git", ".gitattributes": "Git", ".gitmodules": "Git", ".gitkeep": "Git", ".mailmap": "Git",
  "tsconfig.json": "Tsconfig", "jsconfig.json": "Jsconfig", "tsconfig.base.json": "Tsconfig",
  "vite.config.ts": "Vite", "vite.config.js": "Vite", "vite.config.mjs": "Vite", "vitest.config.ts": "Vitest",
  "vitest.config.js": "Vitest", "webpack.config.js": "Webpack", "rollup.config.js": "Rollup", "rollup.config.mjs": "Rollup",
  ".eslintrc": "Eslint", ".eslintrc.js": "Eslint", ".eslintrc.json": "Eslint", "eslint.config.js": "Eslint",
  "eslint.config.mjs": "Eslint", ".eslintignore": "Eslint", ".prettierrc": "Prettier", ".prettierrc.json": "Prettier",
  "prettier.config.js": "Prettier", ".prettierignore": "Prettier", ".editorconfig": "Editorconfig",
  "babel.config.js": "Babel", ".babelrc": "Babel", "tailwind.config.js": "Tailwind", "tailwind.config.ts": "Tailwind",
  "postcss.config.js": "Postcss", "postcss.config.cjs": "Postcss", "makefile": "Makefile", "gnumakefile": "Makefile",
  "cmakelists.txt": "Cmake", "cargo.toml": "Cargo", "cargo.lock": "Cargo", "go.mod": "GoMod", "go.sum": "GoMod",
  "gemfile": "Gemfile", "gemfile.lock": "Gemfile", rakefile: "Ruby", "requirements.txt": "Python",
  "pyproject.toml": "Python", "setup.py": "Python", "pipfile": "Python", "pipfile.lock": "Python", "poetry.lock": "Poetry",
  "uv.lock": "Python", ".python-version": "Python", "build.gradle": "Gradle", "build.gradle.kts": "Gradle",
  "settings.gradle": "Gradle", "gradlew": "Gradle", "pom.xml": "Maven", "composer.json": "Php", "composer.lock": "Php",
  ".env": "Tune", ".env.local": "Tune", ".env.example": "Tune", ".env.production": "Tune", ".env.development": "Tune",
  "favicon.ico": "Favicon", "robots.txt": "Robots", "vercel.json": "Vercel", "netlify.toml": "Netlify",
  "firebase.json": "Firebase", ".firebaserc": "Firebase", "deno.json": "Deno", "deno.jsonc": "Deno",
  "procfile": "Heroku", ".travis.yml": "Travis", "jenkinsfile": "Jenkins", "codeowners": "Codeowners",
  "security.md": "Lock", "contributing.md": "Contributing", "authors": "Authors", "authors.md": "Authors",
  "agents.md": "Robot", "claude.md": "Robot", "biome.json": "Biome", "turbo.json": "Turborepo", "nx.json": "Nx",
  "lerna.json": "Lerna", ".browserslistrc": "Browserlist", "renovate.json": "Renovate", ".gitlab-ci.yml": "Gitlab",
  "jest.config.js": "Jest", "jest.config.ts": "Jest", "playwright.config.ts": "Playwright", "cypress.config.ts": "Cypress",
  "svelte.config.js": "Svelte", "astro.config.mjs": "Astro", "next.config.js": "Next", "next.config.mjs": "Next",
  "nuxt.config.ts": "Nuxt", "angular.json": "Angular",
}

export const fileExtensions: Record<string, string> = {
  "spec.ts": "TestTs", "test.ts": "TestTs", "spec.tsx": "TestJsx", "test.tsx": "TestJsx", "spec.js": "TestJs",
  "test.js": "TestJs", "spec.jsx": "TestJsx", "test.jsx": "TestJsx", "d.ts": "TypescriptDef", "d.mts": "TypescriptDef",
  "d.cts": "TypescriptDef", ts: "Typescript", mts: "Typescript", cts: "Typescript", tsx: "React_ts", jsx: "React",
  js: "Javascript", mjs: "Javascript", cjs: "Javascript", "js.map": "JavascriptMap", "css.map": "CssMap",
  json: "Json", jsonc: "Json", json5: "Json", jsonl: "Json", md: "Markdown", markdown: "Markdown", mdx: "Mdx",
  py: "Python", pyi: "Python", pyc: "PythonMisc", ipynb: "Jupyter", rb: "Ruby", erb: "Ruby", go: "Go", rs: "Rust",
  java: "Java", jar: "Java", class: "Javaclass", kt: "Kotlin", kts: "Kotlin", scala: "Scala", swift: "Swift",
  c: "C", h: "H", cpp: "Cpp", cc: "Cpp", cxx: "Cpp", hpp: "Hpp", hh: "Hpp", hxx: "Hpp", cs: "Csharp", fs: "Fsharp",
  php: "Php", lua: "Lua", pl: "Perl", r: "R", dart: "Dart", ex: "Elixir", exs: "Elixir", erl: "Erlang", hs: "Haskell",
  clj: "Clojure", zig: "Zig", nim: "Nim", vue: "Vue", svelte: "Svelte", astro: "Astro", html: "Html", htm: "Html",
  css: "Css", scss: "Sass", sass: "Sass", less: "Less", styl: "Stylus", xml: "Xml", svg: "Svg", yml: "Yaml",
  yaml: "Yaml", toml: "Toml", ini: "Settings", cfg: "Settings", conf: "Settings", properties: "Settings",
  sh: "Console", bash: "Console", zsh: "Console", fish: "Console", ps1: "Powershell", psm1: "Powershell",
  bat: "Console", cmd: "Console", sql: "Database", db: "Database", sqlite: "Database", sqlite3: "Database",
  csv: "Table", tsv: "Table", xls: "Table", xlsx: "Table", pdf: "Pdf", doc: "Word", docx: "Word", rtf: "Word",
  ppt: "Powerpoint", pptx: "Powerpoint", txt: "Document", log: "Log", png: "Image", jpg: "Image", jpeg: "Image",
  gif: "Image", webp: "Image", bmp: "Image", ico: "Image", avif: "Image", mp3: "Audio", wav: "Audio", ogg: "Audio",
  flac: "Audio", mp4: "Video", mov: "Video", webm: "Video", mkv: "Video", zip: "Zip", tar: "Zip", gz: "Zip",
  tgz: "Zip", "tar.gz": "Zip", "7z": "Zip", rar: "Zip", ttf: "Font", otf: "Font", woff: "Font", woff2: "Font",
  lock: "Lock", key: "Key", pem: "Certificate", crt: "Certificate", graphql: "Graphql", gql: "Graphql",
  proto: "Proto", wasm: "Webassembly", dockerfile: "Docker", tf: "Terraform", prisma: "Prisma", env: "Tune",
  diff: "Diff", patch: "Diff", exe: "Exe", dll: "Dll", so: "Dll", tex: "Tex", http: "Http",
}

export const folderNames: Record<string, string> = {
  src: "FolderSrc", source: "FolderSrc", sources: "FolderSrc", lib: "FolderLib", libs: "FolderLib",
  test: "FolderTest", tests: "FolderTest", __tests__: "FolderTest", e2e: "FolderTest", spec: "FolderTest",
  specs: "FolderTest", integration: "FolderTest", node_modules: "FolderNode", dist: "FolderDist", out: "FolderDist",
  build: "FolderDist", release: "FolderDist", bin: "FolderDist", target: "FolderDist",
  ".github": "FolderGithub", ".gitlab": "FolderGitlab", ".git": "FolderGit", ".vscode": "FolderVscode",
  ".idea": "FolderIntellij", docs: "FolderDocs", doc: "FolderDocs", documentation: "FolderDocs",
  public: "FolderPublic", static: "FolderPublic", www: "FolderPublic", assets: "FolderImages", images: "FolderImages",
  img: "FolderImages", icons: "FolderImages", media: "FolderImages", fonts: "FolderFont", font: "FolderFont",
  styles: "FolderCss", css: "FolderCss", scss: "FolderSass", sass: "FolderSass", scripts: "FolderScripts",
  script: "FolderScripts", tools: "FolderTools", utils: "FolderUtils", util: "FolderUtils", helpers: "FolderHelper",
  components: "FolderComponents", component: "FolderComponents", ui: "FolderComponents", views: "FolderViews",
  pages: "FolderViews", routes: "FolderRoutes", api: "FolderApi", server: "FolderServer", client: "FolderClient",
  config: "FolderConfig", configs: "FolderConfig", settings: "FolderConfig", ".config": "FolderConfig",
  hooks: "FolderHook", store: "FolderStore", stores: "FolderStore", context: "FolderContext", contexts: "FolderContext",
  types: "FolderTypescript", typings: "FolderTypescript", "@types": "FolderTypescript", models: "FolderDatabase",
  db: "FolderDatabase", database: "FolderDatabase", migrations: "FolderDatabase", i18n: "FolderI18n",
  locales: "FolderI18n", lang: "FolderI18n", translations: "FolderI18n", temp: "FolderTemp", tmp: "FolderTemp",
  cache: "FolderTemp", ".cache": "FolderTemp", logs: "FolderLog", log: "FolderLog", vendor: "FolderPackages",
  packages: "FolderPackages", modules: "FolderPackages", plugins: "FolderPlugin", plugin: "FolderPlugin",
  extensions: "FolderPlugin", docker: "FolderDocker", ".docker": "FolderDocker", kubernetes: "FolderKubernetes",
  k8s: "FolderKubernetes", ci: "FolderCi", ".circleci": "FolderCi", workflows: "FolderGithub_light",
  python: "FolderPython", __pycache__: "FolderPython", venv: "FolderEnvironment", ".venv": "FolderEnvironment",
  env: "FolderEnvironment", environments: "FolderEnvironment", secrets: "FolderSecure", keys: "FolderSecure",
  certs: "FolderSecure", security: "FolderSecure", mocks: "FolderMock", __mocks__: "FolderMock", fixtures: "FolderMock",
  examples: "FolderExamples", example: "FolderExamples", samples: "FolderExamples", demo: "FolderExamples",
  shared: "FolderShared", common: "FolderShared", core: "FolderCore", app: "FolderApp", apps: "FolderApp",
  features: "FolderFeature", feature: "FolderFeature", layouts: "FolderLayout", layout: "FolderLayout",
  templates: "FolderTemplate", template: "FolderTemplate", bench: "FolderBench", benchmarks: "FolderBench",
  audio: "FolderAudio", sounds: "FolderAudio", video: "FolderVideo", videos: "FolderVideo", data: "FolderData",
  datasets: "FolderData", shell: "FolderShell", agent: "FolderRobot", agents: "FolderRobot", ".zentil": "FolderRobot",
  ".agentry": "FolderRobot", home: "FolderHome", users: "FolderUsers", user: "FolderUsers", desktop: "FolderDesktop",
  downloads: "FolderDownload", download: "FolderDownload", ".husky": "FolderHusky", ".storybook": "FolderStorybook",
  stories: "FolderStorybook", cmake: "FolderCmake", include: "FolderInclude", includes: "FolderInclude",
}

export const defaults = { file: "Document", folder: "Folder", folderOpen: "FolderOpen" }

/** The open form of a folder symbol; other symbols stay. */
export function toOpenVariant(symbol: string): string {
  if (!symbol.startsWith("Folder")) return symbol
  if (symbol.endsWith("_light")) return `${symbol.slice(0, -"_light".length)}Open_light`
  if (symbol.endsWith("Open")) return symbol
  return `${symbol}Open`
}

export function chooseIconName(path: string, type: "directory" | "file" | string, expanded = false): string {
  const name = (path.replace(/[/\\]+$/, "").split(/[/\\]/).pop() ?? "").toLowerCase()
  if (type === "directory") {
    for (const key of [name, `.${name}`, `_${name}`, `__${name}__`]) {
      const hit = Object.hasOwn(folderNames, key) ? folderNames[key] : undefined
      if (hit) return expanded ? toOpenVariant(hit) : hit
    }
    return expanded ? defaults.folderOpen : defaults.folder
  }
  if (Object.hasOwn(fileNames, name)) return fileNames[name]
  for (let at = -1; ; ) {
    const suffix = name.slice(at + 1)
    if (suffix && Object.hasOwn(fileExtensions, suffix)) return fileExtensions[suffix]
    at = name.indexOf(".", at + 1)
    if (at < 0) break
  }
  return defaults.file
}

/** Every symbol the sprite must hold: the table's, the open forms of folders, and the defaults. */
export function allSymbols(): string[] {
  const base = new Set([...Object.values(fileNames), ...Object.values(fileExtensions), ...Object.values(folderNames)])
  base.add(defaults.file).add(defaults.folder).add(defaults.folderOpen)
  for (const s of [...base]) if (s.startsWith("Folder")) base.add(toOpenVariant(s))
  return [...base].sort()
}
