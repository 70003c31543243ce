import type { CommandOption } from "../../context/command"
import type { Translate } from "../../i18n/translate"

/** A command entry with its title and, only where the dictionary has one, its description. */
export function sessionCommand(translate: Translate, id: string, extra: Partial<CommandOption> = {}): CommandOption {
  return { id, title: translate(`command.${id}`) ?? `command.${id}`, description: translate(`command.${id}.description`), ...extra }
}
