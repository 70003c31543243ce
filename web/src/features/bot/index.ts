export { DialogIMBot } from "./dialog-im-bot"
