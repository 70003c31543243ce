// The icon of a file or folder: a symbol of the bundled sprite.
import { splitProps, type JSX } from "solid-js"
import sprite from "./file-icons/sprite.svg?url"
import { chooseIconName } from "./file-icon-table"

export { chooseIconName } from "./file-icon-table"

export type FileIconProps = {
  node?: { path: string; type: "directory" | "file" | string }
  /** Shorter form of `node`: the path, and whether it is a folder. */
  path?: string
  directory?: boolean
  expanded?: boolean
} & Omit<JSX.SvgSVGAttributes<SVGSVGElement>, "children">

export function FileIcon(props: FileIconProps) {
  const [own, rest] = splitProps(props, ["node", "path", "directory", "expanded"])
  const name = () =>
    own.node
      ? chooseIconName(own.node.path, own.node.type, own.expanded)
      : chooseIconName(own.path ?? "", own.directory ? "directory" : "file", own.expanded)
  return (
    <svg data-component="file-icon" data-icon={name()} width="16" height="16" aria-hidden="true" {...rest}>
      <use href={`${sprite}#${name()}`} />
    </svg>
  )
}
