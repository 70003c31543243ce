#pragma once

// WebSocket sockets over the transport: the handshake, bounded frames and a bounded queue per peer.

#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/http_types.h"

namespace agentry::http {

// Completes the WebSocket handshake of `request` on `stream` and hands the socket to
// `handler`. Frames over 1 MiB end the socket (close 1009). The peer's backlog tells a producer
// how far the client is behind; a client that stops reading while more than 16 MiB is queued
// for it is disconnected all the same.
void start_websocket(boost::beast::tcp_stream stream,
                     boost::beast::http::request<boost::beast::http::string_body> request,
                     std::shared_ptr<SocketHandler> handler);

bool is_websocket_upgrade(const boost::beast::http::request<boost::beast::http::string_body>& request);

}  // namespace agentry::http
