#pragma once

// "plugin:http|…": the page's fetch, carried out natively through the common HTTP client
// (zentil/common/http_client.h), one request per redirect hop.
//
//   fetch {clientConfig: {method, url, headers: [[name, value]], data: base64 | [byte] | null,
//          connectTimeout?: ms, maxRedirections?: n}} -> rid       (the request starts at once)
//   fetch_send {rid} -> {status, statusText, url, headers: [[name, value]], rid: body rid}
//   fetch_read_body {rid: body rid} -> {data: base64, done}        (what arrived since the last read)
//   fetch_cancel {rid}, fetch_cancel_body {rid} -> null
//
// Only http and https; every redirect target is checked against the command's scope again;
// cookies are kept between requests for the life of the plugin; loopback hosts never go
// through a proxy. A response body streams: each read answers as soon as bytes arrive, and the
// transfer waits while too much is unread.

#include <cstdint>
#include <memory>

#include "../command_group.h"
#include "../resource_table.h"

namespace zentil::commands {

class HttpPlugin : public DeclaredDeferredCommandGroup<"http"> {
 public:
  explicit HttpPlugin(std::shared_ptr<ResourceTable> resources);
  // Cancels running transfers and waits for their threads.
  ~HttpPlugin() override;

  struct Shared;

 private:
  CommandResult start(const PluginCall& call);
  void send(std::uint64_t rid, Reply reply);
  void read_body(std::uint64_t rid, Reply reply);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace zentil::commands
