import { Dialog } from "../../ui/dialog"
import { SettingsGeneral } from "./settings-general"

export function DialogSettings() {
  return (
    <Dialog size="large" transition class="settings-dialog">
      <SettingsGeneral />
    </Dialog>
  )
}
