import { describe, expect, it } from "vitest"
import { editorFrameUrl, parseEditorMessage } from "./drawio"

describe("diagram editor messages", () => {
  const frameWindow = { name: "editor" }
  const frame = { origin: "http://127.0.0.1:5000", window: frameWindow }
  const msg = (data: unknown, over: { origin?: string; source?: unknown } = {}) => ({ origin: frame.origin, source: frameWindow, data, ...over })

  it.each([
    ["init", msg('{"event":"init"}'), { event: "init" }],
    ["save with xml", msg('{"event":"save","xml":"<a/>"}'), { event: "save", xml: "<a/>" }],
    ["exit", msg('{"event":"exit"}'), { event: "exit" }],
    ["another origin", msg('{"event":"save","xml":"<a/>"}', { origin: "http://127.0.0.1:5001" }), undefined],
    ["the right origin from another window", msg('{"event":"save","xml":"<a/>"}', { source: {} }), undefined],
    ["a non-JSON text", msg("{event"), undefined],
    ["an object instead of a JSON text", msg({ event: "init" }), undefined],
    ["save without xml", msg('{"event":"save","xml":5}'), undefined],
    ["an unknown event", msg('{"event":"autosave","xml":"<a/>"}'), undefined],
  ])("%s", (_name, event, expected) => expect(parseEditorMessage(event, frame)).toEqual(expected))

  it("ignores everything while no frame exists", () => {
    expect(parseEditorMessage(msg('{"event":"init"}'), undefined)).toBeUndefined()
  })

  it("asks the editor for embed mode with the JSON protocol, parameters in order", () => {
    expect(editorFrameUrl("http://127.0.0.1:5000/")).toBe("http://127.0.0.1:5000/?embed=1&ui=atlas&spin=1&proto=json&saveAndExit=0&noExitBtn=0")
  })
})
