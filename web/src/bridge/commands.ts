// Generated from the native command list by zentil_gen_bindings. Do not edit by hand;
// refresh it with the build target web_refresh_generated.

import { invoke } from "./ipc"

export type ServerReadyData = {
  url: string
  password: string | null
}

/**
 * Python environment status
 */
export type PythonStatus = {
  installed: boolean
  python_path: string | null
  version: string | null
  uv_available: boolean
}

export type IMGatewayStatus = {
  dingtalk: PlatformStatus
  feishu: PlatformStatus
  telegram: PlatformStatus
  discord: PlatformStatus
  nim: PlatformStatus
  weixin: PlatformStatus
}

export type PlatformStatus = {
  connected: boolean
  started_at: string | null
  last_error: string | null
}

export const commands = {
  killSidecar: (): Promise<null> =>
    invoke<null>("kill_sidecar"),
  installCli: (): Promise<string> =>
    invoke<string>("install_cli"),
  ensureServerReady: (): Promise<ServerReadyData> =>
    invoke<ServerReadyData>("ensure_server_ready"),
  getDefaultServerUrl: (): Promise<string | null> =>
    invoke<string | null>("get_default_server_url"),
  setDefaultServerUrl: (url: string | null): Promise<null> =>
    invoke<null>("set_default_server_url", { url }),
  updateProviderAuth: (providerId: string, apiKey: string): Promise<null> =>
    invoke<null>("update_provider_auth", { providerId, apiKey }),
  setupZentilProvider: (apiKey: string, baseUrl: string): Promise<string> =>
    invoke<string>("setup_zentil_provider", { apiKey, baseUrl }),
  clearZentilAuth: (): Promise<null> =>
    invoke<null>("clear_zentil_auth"),
  parseMarkdownCommand: (markdown: string): Promise<string> =>
    invoke<string>("parse_markdown_command", { markdown }),
  /**
   * Check Python environment status
   */
  checkPythonStatus: (): Promise<PythonStatus> =>
    invoke<PythonStatus>("check_python_status"),
  /**
   * Setup Python environment (install Python + create venv + install base packages)
   */
  setupPythonEnv: (): Promise<PythonStatus> =>
    invoke<PythonStatus>("setup_python_env"),
  /**
   * Install additional Python packages
   */
  installPythonPackages: (packages: string[]): Promise<string> =>
    invoke<string>("install_python_packages", { packages }),
  /**
   * Get the path to the Python binary in the managed environment
   */
  getPythonPath: (): Promise<string> =>
    invoke<string>("get_python_path"),
  /**
   * Cancel Python installation and clean up partial installation
   */
  cancelPythonSetup: (): Promise<null> =>
    invoke<null>("cancel_python_setup"),
  startImGateway: (platform: string): Promise<null> =>
    invoke<null>("start_im_gateway", { platform }),
  stopImGateway: (platform: string): Promise<null> =>
    invoke<null>("stop_im_gateway", { platform }),
  stopAllImGateways: (): Promise<null> =>
    invoke<null>("stop_all_im_gateways"),
  unbindImGateway: (platform: string): Promise<null> =>
    invoke<null>("unbind_im_gateway", { platform }),
  getImStatus: (): Promise<IMGatewayStatus> =>
    invoke<IMGatewayStatus>("get_im_status"),
  getImConfig: (): Promise<string> =>
    invoke<string>("get_im_config"),
  setImConfig: (config: string): Promise<null> =>
    invoke<null>("set_im_config", { config }),
  testImGateway: (platform: string): Promise<string> =>
    invoke<string>("test_im_gateway", { platform }),
  getWeixinLoginStatus: (): Promise<string> =>
    invoke<string>("get_weixin_login_status"),
  /**
   * Copy bundled demo workspace to user's Documents directory.
   * Returns the absolute path of the created demo folder.
   * Idempotent: skips if the folder already exists.
   */
  copyDemoWorkspace: (): Promise<string> =>
    invoke<string>("copy_demo_workspace"),
  /**
   * Check if the demo workspace already exists in Documents.
   * Returns the path if it exists, None otherwise.
   */
  checkDemoExists: (): Promise<string | null> =>
    invoke<string | null>("check_demo_exists"),
  /**
   * Preinstall official skills from bundled tar.gz archive.
   * Extracts complete skill folders (SKILL.enc + scripts/ + references/) to config/skill/ directory.
   * Falls back to JSON-only installation if tar.gz is not available.
   * Always overwrites existing skills to ensure latest version with scripts.
   */
  preinstallSkills: (): Promise<number> =>
    invoke<number>("preinstall_skills"),
}

export type Commands = typeof commands

/** The native commands by name: their arguments as sent (undefined: none) and results. */
export interface NativeCommands {
  kill_sidecar: { args: undefined; result: null }
  install_cli: { args: undefined; result: string }
  ensure_server_ready: { args: undefined; result: ServerReadyData }
  get_default_server_url: { args: undefined; result: string | null }
  set_default_server_url: { args: { url: string | null }; result: null }
  update_provider_auth: { args: { providerId: string; apiKey: string }; result: null }
  setup_zentil_provider: { args: { apiKey: string; baseUrl: string }; result: string }
  clear_zentil_auth: { args: undefined; result: null }
  parse_markdown_command: { args: { markdown: string }; result: string }
  check_python_status: { args: undefined; result: PythonStatus }
  setup_python_env: { args: undefined; result: PythonStatus }
  install_python_packages: { args: { packages: string[] }; result: string }
  get_python_path: { args: undefined; result: string }
  cancel_python_setup: { args: undefined; result: null }
  start_im_gateway: { args: { platform: string }; result: null }
  stop_im_gateway: { args: { platform: string }; result: null }
  stop_all_im_gateways: { args: undefined; result: null }
  unbind_im_gateway: { args: { platform: string }; result: null }
  get_im_status: { args: undefined; result: IMGatewayStatus }
  get_im_config: { args: undefined; result: string }
  set_im_config: { args: { config: string }; result: null }
  test_im_gateway: { args: { platform: string }; result: string }
  get_weixin_login_status: { args: undefined; result: string }
  copy_demo_workspace: { args: undefined; result: string }
  check_demo_exists: { args: undefined; result: string | null }
  preinstall_skills: { args: undefined; result: number }
}
