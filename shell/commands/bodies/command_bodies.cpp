/*
 * Connects each command name to the subsystem function that does its work. Bodies given to bind
 * return their result directly, while those given to bind_deferred receive an answer object that
 * they can use after returning. The messaging commands share through_gateway, which hands the
 * readiness outcome, good or bad, to the request function, so a failed server start is reported
 * there. Bodies that need settings, folders or Python share one CommandBodyDeps.
 */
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

// A gateway command: waits for the server's readiness without holding a worker, then sends its
// request from a fresh task.
template <typename Result, typename Send>
void through_gateway(const CommandCall& call, Answer<Result> answer, Send send) {
  // The callback can run after this call has ended, so it keeps a pointer to the host instead of a
  // reference to the call. The host must therefore outlive every pending wait and spawned task.
  CommandHost* host = &call.app();
  ensure_server_ready(call.state(), [send = std::move(send), host, answer](ServerReadyOutcome ready) {
    // The request runs in a spawned task, so it does not hold up whichever thread delivers the
    // readiness outcome. send and answer are copied, as this lambda is const and cannot move its
    // captures out; the outcome is a parameter and can be moved.
    host->spawn([send, answer, outcome = std::move(ready)]() { answer.answer(send(outcome)); });
  });
}

}  // namespace

void bind_command_bodies(CommandRegistry& registry, CommandBodyDeps deps) {
  // One shared copy serves all bodies and lives as long as any of them. This matters for Python:
  // setup_python_env and cancel_python_setup get the same PythonContext object. The lifecycle
  // pointer inside is not owned, so its target must outlive the registry's bodies.
  auto d = std::make_shared<CommandBodyDeps>(std::move(deps));
  using Call = const CommandCall&;
  using TextArg = const std::string&;

  registry.bind<"kill_sidecar">([d](Call c) -> CommandResult {
    // The host returns nullptr while no ServerState is registered, and that pointer is passed on
    // as it is.
    kill_sidecar(c.app().server_state(), *d->lifecycle);
    return Json(nullptr);
  });
  registry.bind<"install_cli">([d](Call) { return install_cli(*d->lifecycle); });
  registry.bind_deferred<"ensure_server_ready">([](Call c, auto answer) {
    // The state is read from the call right away, and only the answer is captured, so nothing in
    // the callback depends on the call still existing.
    ensure_server_ready(c.state(), [answer](ServerReadyOutcome r) { answer.answer(std::move(r)); });
  });
  registry.bind<"get_default_server_url">([d](Call) { return get_default_server_url(*d->lifecycle); });
  registry.bind<"set_default_server_url">(
      [d](Call, const std::optional<std::string>& url) { return set_default_server_url(*d->lifecycle, url); });
  registry.bind<"update_provider_auth">(
      [](Call, TextArg provider_id, TextArg api_key) { return provisioning::update_provider_auth(provider_id, api_key); });
  registry.bind<"setup_zentil_provider">(
      [](Call, TextArg api_key, TextArg base_url) { return provisioning::setup_zentil_provider(api_key, base_url); });
  registry.bind<"clear_zentil_auth">([](Call) { return provisioning::clear_zentil_auth(); });
  registry.bind<"parse_markdown_command">([](Call, TextArg markdown) { return markdown::parse_markdown_command(markdown); });
  registry.bind<"check_python_status">([d](Call) { return python::check_python_status(d->python); });
  registry.bind<"setup_python_env">([d](Call) { return python::setup_python_env(d->python); });
  registry.bind<"install_python_packages">([d](Call, const std::vector<std::string>& packages) {
    return python::install_python_packages(d->python, packages);
  });
  registry.bind<"get_python_path">([](Call) { return python::get_python_path(); });
  registry.bind<"cancel_python_setup">([d](Call) { return python::cancel_python_setup(d->python); });

  registry.bind_deferred<"start_im_gateway">([](Call c, TextArg platform, auto a) {
    // platform is captured by value because the argument is only a reference, which could dangle
    // once the body has returned and the wait goes on. The same holds for config in set_im_config.
    through_gateway(c, a, [platform](const im::ReadyOutcome& r) { return im::start_im_gateway(r, platform); });
  });
  registry.bind_deferred<"stop_im_gateway">([](Call c, TextArg platform, auto a) {
    through_gateway(c, a, [platform](const im::ReadyOutcome& r) { return im::stop_im_gateway(r, platform); });
  });
  registry.bind_deferred<"stop_all_im_gateways">([](Call c, auto a) {
    through_gateway(c, a, [](const im::ReadyOutcome& r) { return im::stop_all_im_gateways(r); });
  });
  registry.bind_deferred<"unbind_im_gateway">([](Call c, TextArg platform, auto a) {
    through_gateway(c, a, [platform](const im::ReadyOutcome& r) { return im::unbind_im_gateway(r, platform); });
  });
  registry.bind_deferred<"get_im_status">([](Call c, auto a) {
    through_gateway(c, a, [](const im::ReadyOutcome& r) { return im::get_im_status(r); });
  });
  registry.bind_deferred<"get_im_config">([](Call c, auto a) {
    through_gateway(c, a, [](const im::ReadyOutcome& r) { return im::get_im_config(r); });
  });
  registry.bind_deferred<"set_im_config">([](Call c, TextArg config, auto a) {
    through_gateway(c, a, [config](const im::ReadyOutcome& r) { return im::set_im_config(r, config); });
  });
  registry.bind_deferred<"test_im_gateway">([](Call c, TextArg platform, auto a) {
    through_gateway(c, a, [platform](const im::ReadyOutcome& r) { return im::test_im_gateway(r, platform); });
  });
  registry.bind_deferred<"get_weixin_login_status">([](Call c, auto a) {
    through_gateway(c, a, [](const im::ReadyOutcome& r) { return im::get_weixin_login_status(r); });
  });

  // The resource folder is passed as a function, not a path, so looking it up, and any error from
  // that, is left to the time the command runs.
  registry.bind<"copy_demo_workspace">([d](Call) { return provisioning::copy_demo_workspace(d->resource_dir); });
  registry.bind<"check_demo_exists">([](Call) { return provisioning::check_demo_exists(); });
  registry.bind<"preinstall_skills">([d](Call) { return provisioning::preinstall_skills(d->resource_dir); });
}

}  // namespace zentil::commands
