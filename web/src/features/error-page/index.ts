export { ErrorPage, FEEDBACK_URL } from "./error-page"
export { formatError, formatErrorChain, formatInitError, isInitError, safeJson, type InitError } from "./format-error"
