#include "command_bodies.h"

#include <memory>

#include "agent_lifecycle/cli_sync.h"
#include "agent_lifecycle/server_state.h"
#include "agent_lifecycle/server_url_sources.h"
#include "agent_provider.h"
#include "demo_workspace.h"
#include "gateway_client.h"
#include "markdown_render.h"
#include "python/python_setup.h"
#include "python/python_status.h"

namespace zentil::commands {
namespace {

// The readiness outcome as the gateway commands take it.
im::ReadyOutcome to_ready_outcome(const CommandResult& ready) {
  if (!ready) return std::unexpected(ready.error());
  ServerReadyData data;
  data.url = ready->value("url", std::string());
  if (auto p = ready->find("password"); p != ready->end() && p->is_string()) data.password = p->get<std::string>();
  return data;
}

// A gateway command: waits for the server's readiness without holding a worker, then sends its
// request from a fresh task.
template <typename Send>
DeferredBody gateway(Send send) {
  return [send](const CommandCall& call, Reply answer) {
    CommandHost* host = &call.app();
    ensure_server_ready(call.state(), [send, host, answer](CommandResult ready) {
      host->spawn([send, answer, outcome = to_ready_outcome(ready)]() { answer.answer(send(outcome)); });
    });
  };
}

}  // namespace

void bind_command_bodies(CommandRegistry& registry, CommandBodyDeps deps) {
  auto d = std::make_shared<CommandBodyDeps>(std::move(deps));
  const auto bind = [&](const char* name, CommandBody body) { registry.bind(name, std::move(body)); };

  bind("kill_sidecar", [d](const CommandCall& c) -> CommandResult {
    kill_sidecar(c.app().server_state(), *d->lifecycle);
    return Json(nullptr);
  });
  bind("install_cli", [d](const CommandCall&) { return install_cli(*d->lifecycle); });
  registry.bind_deferred("ensure_server_ready", [](const CommandCall& c, Reply answer) {
    ensure_server_ready(c.state(), [answer](CommandResult r) { answer.answer(std::move(r)); });
  });
  bind("get_default_server_url", [d](const CommandCall&) { return get_default_server_url(*d->lifecycle); });
  bind("set_default_server_url",
       [d](const CommandCall& c) { return set_default_server_url(*d->lifecycle, c.optional_text("url")); });
  bind("update_provider_auth", [](const CommandCall& c) {
    return provisioning::update_provider_auth(c.text("providerId"), c.text("apiKey"));
  });
  bind("setup_zentil_provider", [](const CommandCall& c) {
    return provisioning::setup_zentil_provider(c.text("apiKey"), c.text("baseUrl"));
  });
  bind("clear_zentil_auth", [](const CommandCall&) { return provisioning::clear_zentil_auth(); });
  bind("parse_markdown_command", [](const CommandCall& c) { return markdown::parse_markdown_command(c.text("markdown")); });
  bind("check_python_status", [d](const CommandCall&) { return python::check_python_status(d->python); });
  bind("setup_python_env", [d](const CommandCall&) { return python::setup_python_env(d->python); });
  bind("install_python_packages",
       [d](const CommandCall& c) { return python::install_python_packages(d->python, c.texts("packages")); });
  bind("get_python_path", [](const CommandCall&) { return python::get_python_path(); });
  bind("cancel_python_setup", [d](const CommandCall&) { return python::cancel_python_setup(d->python); });

  registry.bind_deferred("start_im_gateway", [](const CommandCall& c, Reply a) {
    gateway([p = c.text("platform")](const im::ReadyOutcome& r) { return im::start_im_gateway(r, p); })(c, a);
  });
  registry.bind_deferred("stop_im_gateway", [](const CommandCall& c, Reply a) {
    gateway([p = c.text("platform")](const im::ReadyOutcome& r) { return im::stop_im_gateway(r, p); })(c, a);
  });
  registry.bind_deferred("stop_all_im_gateways",
                         gateway([](const im::ReadyOutcome& r) { return im::stop_all_im_gateways(r); }));
  registry.bind_deferred("unbind_im_gateway", [](const CommandCall& c, Reply a) {
    gateway([p = c.text("platform")](const im::ReadyOutcome& r) { return im::unbind_im_gateway(r, p); })(c, a);
  });
  registry.bind_deferred("get_im_status", gateway([](const im::ReadyOutcome& r) { return im::get_im_status(r); }));
  registry.bind_deferred("get_im_config", gateway([](const im::ReadyOutcome& r) { return im::get_im_config(r); }));
  registry.bind_deferred("set_im_config", [](const CommandCall& c, Reply a) {
    gateway([cfg = c.text("config")](const im::ReadyOutcome& r) { return im::set_im_config(r, cfg); })(c, a);
  });
  registry.bind_deferred("test_im_gateway", [](const CommandCall& c, Reply a) {
    gateway([p = c.text("platform")](const im::ReadyOutcome& r) { return im::test_im_gateway(r, p); })(c, a);
  });
  registry.bind_deferred("get_weixin_login_status",
                         gateway([](const im::ReadyOutcome& r) { return im::get_weixin_login_status(r); }));

  bind("copy_demo_workspace", [d](const CommandCall&) { return provisioning::copy_demo_workspace(d->resource_dir); });
  bind("check_demo_exists", [](const CommandCall&) { return provisioning::check_demo_exists(); });
  bind("preinstall_skills", [d](const CommandCall&) { return provisioning::preinstall_skills(d->resource_dir); });
}

}  // namespace zentil::commands
