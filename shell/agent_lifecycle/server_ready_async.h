#pragma once

// Awaiting the readiness result on the Asio run time without blocking a worker thread:
//   auto result = co_await async_wait_server_ready(future, executor, boost::asio::use_awaitable);

#include <utility>  // before Asio

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <memory>

#include "server_ready.h"

namespace zentil {

template <typename Executor, typename CompletionToken>
auto async_wait_server_ready(const ServerReadyFuture& future, Executor executor, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(ServerReadyResult)>(
      [future, executor](auto handler) {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        future.on_complete([shared, executor](const ServerReadyResult& result) {
          boost::asio::post(executor, [shared, result]() mutable { (*shared)(result); });
        });
      },
      token);
}

}  // namespace zentil
