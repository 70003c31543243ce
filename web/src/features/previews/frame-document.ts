// Documents shown in preview frames. Every frame is sandboxed with scripts but without the
// page's origin, carries a policy that forbids loading anything from the network, and gets
// the selection script that reports text selections to the page.

/** No network, no forms, no plugins: only inline styles, inline scripts (ours) and data/blob pictures. */
export const FRAME_POLICY =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; media-src data: blob:"

export const SELECTION_SCRIPT = `<script>(function(){
function post(m){parent.postMessage(m,"*")}
document.addEventListener("mouseup",function(){
var s=window.getSelection();var t=s?String(s).trim():"";
if(!t||!s.rangeCount)return;
var r=s.getRangeAt(0).getBoundingClientRect();
post({type:"blob-iframe-select",text:t,rect:{top:r.top,bottom:r.bottom,left:r.left,right:r.right}})});
document.addEventListener("click",function(){var s=window.getSelection();if(!s||!String(s).trim())post({type:"blob-iframe-clear"})});
})()</script>`

const POLICY_TAG = `<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">`

/** The policy goes first in the head, the selection script before the first </body> (or at the end). */
export function frameDocument(html: string, script = SELECTION_SCRIPT): string {
  const head = /<head[^>]*>/i.exec(html)
  let out = head ? html.slice(0, head.index + head[0].length) + POLICY_TAG + html.slice(head.index + head[0].length) : POLICY_TAG + html
  const body = out.toLowerCase().indexOf("</body>")
  out = body === -1 ? out + script : out.slice(0, body) + script + out.slice(body)
  return out
}

export const WORD_STYLE = `*{margin:0}
body{font-family:-apple-system,BlinkMacSystemFont,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif;font-size:15px;line-height:1.8;color:#1a1a1a;padding:32px 40px 80px;background:#fff;user-select:text;cursor:text}
h1{font-size:1.6em;font-weight:700}h2{font-size:1.35em;color:#1a3a5c}h3{font-size:1.15em;color:#2c5282}h4{font-size:1.05em}
table{width:100%;border-collapse:collapse}td,th{border:1px solid #d1d5db;padding:8px 12px}th{background:#f3f4f6}
img{max-width:100%}a{color:#2563eb;text-decoration:underline}
blockquote{border-left:3px solid #d1d5db;padding-left:12px}
code,pre{font-family:ui-monospace,monospace;background:#f3f4f6}
section.docx-preview,.docx-preview-wrapper,section{width:auto!important;min-height:0!important;padding:0!important;margin:0!important;box-shadow:none!important;background:transparent!important}
::selection{background:#3b82f6;color:#fff}`

export const wordDocument = (markup: string) =>
  `<!DOCTYPE html><html><head><meta charset="utf-8"><style>${WORD_STYLE}</style></head><body>${markup}</body></html>`

export const SHEET_STYLE = `body{margin:0;font:13px system-ui,-apple-system,"PingFang SC","Microsoft YaHei",sans-serif;padding:16px;background:#fff;color:#1a1a1a;width:max-content}
table{border-collapse:collapse;min-width:600px}
td,th{border:1px solid #e5e7eb;padding:6px 10px;white-space:nowrap}
th,tr:first-child td{background:#f3f4f6;font-weight:700;position:sticky;top:0}
tr:nth-child(even) td{background:#f9fafb}tr:hover td{background:#eff6ff}`
