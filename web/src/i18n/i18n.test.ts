import { describe, expect, it } from "vitest"
import enApp from "./app/en.json"
import enDesktop from "./desktop/en.json"
import enUi from "./ui/en.json"
import keyLists from "./key-lists.json"
import { storedDesktopLocale } from "./desktop"
import { detectLocale, LOCALES } from "./locales"
import ruApp from "./app/ru.json"
import zhApp from "./app/zh.json"
import { layer, makeTranslate, pluralText, resolveTemplate } from "./translate"

const appFiles = import.meta.glob<Record<string, string>>("./app/*.json", { eager: true, import: "default" })
const uiFiles = import.meta.glob<Record<string, string>>("./ui/*.json", { eager: true, import: "default" })
const desktopFiles = import.meta.glob<Record<string, string>>("./desktop/*.json", { eager: true, import: "default" })

describe("detectLocale", () => {
  it.each([
    [["zh-Hant-TW"], "zht"],
    [["zh-CN"], "zh"],
    [["nb-NO"], "no"],
    [["nn"], "no"],
    [["pt-PT"], "br"],
    [["xx-YY", "fr-CA"], "fr"],
    [["xx"], "en"],
    [["", "de"], "de"],
    [["th-TH"], "th"],
  ])("%j → %s", (languages, expected) => {
    expect(detectLocale({ languages })).toBe(expected)
  })

  it("falls back to the single language, knows no Thai on the desktop, and needs a navigator", () => {
    expect(detectLocale({ languages: [], language: "ja-JP" })).toBe("ja")
    expect(detectLocale({ languages: ["th"] }, false)).toBe("en")
    expect(detectLocale(undefined)).toBe("en")
  })
})

describe("translation", () => {
  const t = makeTranslate(() => layer({ a: "A {{ count }} of {{total}}", only: "English", fn: "x" }, { a: "Ä {{ count }}" }))

  it.each([
    ["a placeholder with inner blanks gets its parameter", "a", { count: 3 }, "Ä 3"],
    ["a leading dot is ignored", ".a", { count: 1 }, "Ä 1"],
    ["a key only in English falls back", "only", undefined, "English"],
    ["an unknown key is undefined, not the key", "missing", undefined, undefined],
  ])("%s", (_n, key, params, expected) => {
    expect(t(key, params)).toBe(expected)
  })

  it("keeps placeholders without a parameter and inserts values literally", () => {
    expect(resolveTemplate("{{a}} {{b}}", { a: "$&" })).toBe("$& {{b}}")
  })
})

describe("plural texts", () => {
  const en = makeTranslate(() => enApp)
  const ru = makeTranslate(() => layer(enApp, ruApp))
  const zh = makeTranslate(() => layer(enApp, zhApp))
  it.each([
    [en, "en", 1, "1 message undone"],
    [en, "en", 2, "2 messages undone"],
    [en, "en", 0, "0 messages undone"],
    // Russian "few" and "many" have no text of their own: "other" stands in, not the English one
    [ru, "ru", 21, "Отменено 21 сообщение"],
    [ru, "ru", 3, "Отменено сообщений: 3"],
    [zh, "zh-CN", 1, "已撤销 1 条消息"],
  ])("%#: %s %i", (t, tag, count, expected) => {
    expect(pluralText(t, tag, "session.revert.undone", count)).toBe(expected)
  })
})

describe("desktop translator locale from the store", () => {
  it.each([
    ['"de"', "de"],
    ['{"locale":"ja"}', "ja"],
    ["ko", "ko"],
    ['{"locale":"th"}', undefined],
    ['{"locale":42}', undefined],
    ["[1,2]", undefined],
    [null, undefined],
  ])("%j → %s", (raw, expected) => {
    expect(storedDesktopLocale(raw)).toBe(expected)
  })
})

describe("dictionaries", () => {
  const { app, ui, desktop } = keyLists

  it("English has exactly the listed keys and a text for each", () => {
    expect(Object.keys(enApp).sort()).toEqual([...app].sort())
    expect(Object.keys(enUi).sort()).toEqual([...ui].sort())
    expect(Object.keys(enDesktop).sort()).toEqual([...desktop].sort())
  })

  it.each(["zh", "zht"])("%s has exactly the listed keys", (locale) => {
    expect(Object.keys(appFiles[`./app/${locale}.json`]).sort()).toEqual([...app].sort())
    expect(Object.keys(uiFiles[`./ui/${locale}.json`]).sort()).toEqual([...ui].sort())
    expect(Object.keys(desktopFiles[`./desktop/${locale}.json`]).sort()).toEqual([...desktop].sort())
  })

  it("every locale is complete, carries only known keys and keeps every placeholder", () => {
    for (const [files, keys, en] of [
      [appFiles, app, enApp],
      [uiFiles, ui, enUi],
      [desktopFiles, desktop, enDesktop],
    ] as const) {
      for (const [file, dict] of Object.entries(files)) {
        const known = new Set<string>(keys)
        for (const [key, text] of Object.entries(dict)) {
          expect(known.has(key), `${file}: unknown key ${key}`).toBe(true)
          const wanted = ((en as Record<string, string>)[key].match(/{{\s*\w+\s*}}/g) ?? []).map((p) => p.replace(/\s/g, "")).sort()
          const got = (text.match(/{{\s*\w+\s*}}/g) ?? []).map((p) => p.replace(/\s/g, "")).sort()
          expect(got, `${file}: placeholders of ${key}`).toEqual(wanted)
        }
      }
    }
    for (const locale of LOCALES) {
      expect(app.filter((k) => !(k in (appFiles[`./app/${locale}.json`] ?? {}))), `${locale}: application texts`).toEqual([])
      expect(ui.filter((k) => !(k in (uiFiles[`./ui/${locale}.json`] ?? {}))), `${locale}: UI kit texts`).toEqual([])
    }
    for (const locale of LOCALES.filter((l) => l !== "th")) {
      expect(Object.keys(desktopFiles[`./desktop/${locale}.json`] ?? {}).sort(), locale).toEqual([...desktop].sort())
    }
  })

  it("other locales are translated, not copies of the English texts", () => {
    const english: Record<string, string> = { ...enApp, ...enUi }
    for (const locale of LOCALES.filter((l) => l !== "en")) {
      const dict = { ...appFiles[`./app/${locale}.json`], ...uiFiles[`./ui/${locale}.json`] }
      // names (languages, fonts, brands, tools) legitimately stay as they are
      const same = Object.keys(dict).filter((k) => english[k].trim() !== "" && dict[k] === english[k])
      expect(same.length / Object.keys(dict).length, locale).toBeLessThan(0.15)
    }
  })
})
