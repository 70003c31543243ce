import { render } from "@solidjs/testing-library"
import { describe, expect, it } from "vitest"
import { FileIcon } from "./file-icon"
import sprite from "./file-icons/sprite.svg?raw"
import { allSymbols, chooseIconName, toOpenVariant } from "./file-icon-table"

describe("file icon choice", () => {
  it.each([
    ["Component.test.tsx", "file", false, "TestJsx"],
    ["src/README.MD", "file", false, "Readme"],
    ["a/b/types.d.ts", "file", false, "TypescriptDef"],
    ["x.spec.ts", "file", false, "TestTs"],
    ["main.ts", "file", false, "Typescript"],
    ["C:\\code\\Dockerfile", "file", false, "Docker"],
    ["archive.tar.gz", "file", false, "Zip"],
    ["noext", "file", false, "Document"],
    ["weird.unknownext", "file", false, "Document"],
    ["constructor", "file", false, "Document"],
    ["github", "directory", false, "FolderGithub"],
    ["github", "directory", true, "FolderGithubOpen"],
    ["src/", "directory", false, "FolderSrc"],
    ["tests", "directory", true, "FolderTestOpen"],
    ["pycache", "directory", false, "FolderPython"],
    ["random", "directory", false, "Folder"],
    ["random", "directory", true, "FolderOpen"],
  ])("%s (%s, expanded %s) → %s", (p, type, expanded, expected) => {
    expect(chooseIconName(p, type, expanded)).toBe(expected)
  })

  it.each([
    ["FolderSrc", "FolderSrcOpen"],
    ["FolderGithub_light", "FolderGithubOpen_light"],
    ["FolderOpen", "FolderOpen"],
    ["Typescript", "Typescript"],
  ])("open form of %s is %s", (symbol, expected) => {
    expect(toOpenVariant(symbol)).toBe(expected)
  })

  it("the sprite holds every symbol the table can answer", () => {
    const ids = new Set([...sprite.matchAll(/<symbol id="([^"]+)"/g)].map((m) => m[1]))
    expect(allSymbols().filter((s) => !ids.has(s))).toEqual([])
  })

  it("renders a use element pointing into the sprite", () => {
    const view = render(() => <FileIcon node={{ path: "app.tsx", type: "file" }} />)
    const use = view.container.querySelector('[data-component="file-icon"] use')
    expect(use?.getAttribute("href")).toMatch(/#React_ts$/)
    view.unmount()
  })
})
