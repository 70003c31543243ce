import { invoke } from "../bridge/ipc"

// The page binding of the shell's native commands: one method per command,
// each returning the command's promise unchanged.

export type ImPlatform = "dingtalk" | "feishu" | "telegram" | "discord" | "nim" | "weixin" | (string & {})

export interface PlatformStatus {
  connected: boolean
  started_at: string | number | null
  last_error: string | null
}

export type IMGatewayStatus = Record<"dingtalk" | "feishu" | "telegram" | "discord" | "nim" | "weixin", PlatformStatus>

export interface ServerReadyData {
  url: string
  password: string | null
}

export interface PythonStatus {
  installed: boolean
  python_path: string | null
  version: string | null
  uv_available: boolean
}

export const commands = {
  killSidecar: () => invoke<void>("kill_sidecar"),
  installCli: () => invoke<string>("install_cli"),
  ensureServerReady: () => invoke<ServerReadyData>("ensure_server_ready"),
  getDefaultServerUrl: () => invoke<string | null>("get_default_server_url"),
  setDefaultServerUrl: (url: string | null) => invoke<void>("set_default_server_url", { url }),
  updateProviderAuth: (providerId: string, apiKey: string) =>
    invoke<void>("update_provider_auth", { providerId, apiKey }),
  setupZentilProvider: (apiKey: string, baseUrl: string) =>
    invoke<void>("setup_zentil_provider", { apiKey, baseUrl }),
  clearZentilAuth: () => invoke<void>("clear_zentil_auth"),
  parseMarkdownCommand: (markdown: string) => invoke<string>("parse_markdown_command", { markdown }),
  checkPythonStatus: () => invoke<PythonStatus>("check_python_status"),
  setupPythonEnv: () => invoke<void>("setup_python_env"),
  installPythonPackages: (packages: string[]) => invoke<void>("install_python_packages", { packages }),
  getPythonPath: () => invoke<string | null>("get_python_path"),
  cancelPythonSetup: () => invoke<void>("cancel_python_setup"),
  startImGateway: (platform: ImPlatform) => invoke<void>("start_im_gateway", { platform }),
  stopImGateway: (platform: ImPlatform) => invoke<void>("stop_im_gateway", { platform }),
  stopAllImGateways: () => invoke<void>("stop_all_im_gateways"),
  unbindImGateway: (platform: ImPlatform) => invoke<void>("unbind_im_gateway", { platform }),
  getImStatus: () => invoke<IMGatewayStatus>("get_im_status"),
  getImConfig: () => invoke<unknown>("get_im_config"),
  setImConfig: (config: unknown) => invoke<void>("set_im_config", { config }),
  testImGateway: (platform: ImPlatform) => invoke<unknown>("test_im_gateway", { platform }),
  getWeixinLoginStatus: () => invoke<unknown>("get_weixin_login_status"),
  copyDemoWorkspace: () => invoke<string>("copy_demo_workspace"),
  checkDemoExists: () => invoke<boolean>("check_demo_exists"),
  preinstallSkills: () => invoke<number>("preinstall_skills"),
}

export type Commands = typeof commands
