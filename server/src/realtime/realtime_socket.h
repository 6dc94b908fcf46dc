#pragma once
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "realtime/realtime_service.h"

namespace pinwhirl::server {

// Takes over a connection whose request header asked to upgrade on
// RealtimeService::kSocketPath: completes the WebSocket handshake and serves the channel
// protocol on the connection's own strand until either side closes.
void accept_realtime_socket(RealtimeService& service, boost::beast::tcp_stream&& stream,
                            boost::beast::http::request<boost::beast::http::string_body>&& request);
void accept_realtime_socket(RealtimeService& service,
                            boost::beast::ssl_stream<boost::beast::tcp_stream>&& stream,
                            boost::beast::http::request<boost::beast::http::string_body>&& request);

}  // namespace pinwhirl::server
