import { describe, expect, it } from "vitest"
import { base64Encode } from "../context/routes-directory"
import { shownSession } from "./session-alerts"

describe("shownSession", () => {
  const dir = base64Encode("/home/ann/项目 one")
  it.each([
    ["/", {}],
    [`/${dir}`, { directory: "/home/ann/项目 one", session: undefined }],
    [`/${dir}/session`, { directory: "/home/ann/项目 one", session: undefined }],
    [`/${dir}/session/ses_1`, { directory: "/home/ann/项目 one", session: "ses_1" }],
    ["/not*base64/session/ses_1", {}],
  ])("%s", (path, expected) => expect(shownSession(path)).toEqual(expected))
})
