import { createSignal, Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import { APP_VERSION, type Platform } from "../../platform/platform"
import { updater } from "../../platform/updater"
import { Splash } from "../../ui/basics"
import { Button } from "../../ui/button"
import { formatError } from "./format-error"

/** Where "反馈问题" leads. */
export const FEEDBACK_URL = "https://zentil.ai/feedback"

type ErrorPagePlatform = Pick<Platform, "version" | "restart" | "openLink" | "checkUpdate" | "update">

// The page may fail before the platform is provided; restarting must work all the same.
function platformOrDefault(): ErrorPagePlatform {
  try {
    return usePlatform()
  } catch {
    return { version: APP_VERSION, restart: () => updater.restart(), openLink: (url) => void window.open(url, "_blank", "noopener") }
  }
}

/** The error boundary's fallback: what failed, in words, and the ways out. */
export function ErrorPage(props: { error: unknown }) {
  const platform = platformOrDefault()
  const { t } = useLanguage()
  const [checking, setChecking] = createSignal(false)
  const [version, setVersion] = createSignal<string>()
  const details = () => formatError(props.error, t)

  const checkForUpdates = async () => {
    if (!platform.checkUpdate) return
    setChecking(true)
    try {
      const found = await platform.checkUpdate().catch(() => ({ updateAvailable: false, version: undefined }))
      if (found.updateAvailable && found.version) setVersion(found.version)
    } finally {
      setChecking(false)
    }
  }
  const updateNow = async () => {
    try {
      await platform.update?.()
      await platform.restart()
    } catch {
      // the page stays as it is
    }
  }

  return (
    <div data-component="error-page" role="alert" class="relative flex h-full w-full flex-col items-center justify-center gap-4 overflow-auto bg-background-base p-6">
      <Splash class="opacity-20" />
      <h1 class="text-16-semibold">{t("error.page.title")}</h1>
      <p class="text-12-regular opacity-70">{t("error.page.description")}</p>
      <label class="w-full max-w-[48rem]">
        <span class="sr-only">{t("error.page.details.label")}</span>
        <textarea
          data-slot="error-details"
          readOnly
          class="max-h-[384px] min-h-[8rem] w-full resize-none rounded border bg-background-base p-3 font-mono text-[11px]"
          value={details()}
        />
      </label>
      <div class="flex flex-wrap items-center gap-2">
        <Button variant="primary" size="large" data-action="restart" onClick={() => void platform.restart()}>
          {t("error.page.action.restart")}
        </Button>
        <Show when={platform.checkUpdate}>
          <Button variant="ghost" data-action="check-updates" disabled={checking()} onClick={() => void checkForUpdates()}>
            {checking() ? t("error.page.action.checking") : t("error.page.action.checkUpdates")}
          </Button>
          <Show when={version()}>
            {(offered) => (
              <Button variant="secondary" data-action="update" onClick={() => void updateNow()}>
                {t("error.page.action.updateTo", { version: offered() })}
              </Button>
            )}
          </Show>
        </Show>
      </div>
      <p class="text-12-regular">
        {t("error.page.report.prefix")}{" "}
        <button type="button" data-action="feedback" class="underline" onClick={() => platform.openLink(FEEDBACK_URL)}>
          反馈问题
        </button>
      </p>
      <Show when={platform.version}>
        <p data-slot="version" class="text-12-regular opacity-50">
          {t("error.page.version", { version: platform.version })}
        </p>
      </Show>
    </div>
  )
}
