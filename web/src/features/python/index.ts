export { PythonSetupBanner } from "./python-setup-banner"
