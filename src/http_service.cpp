/*
 * Performs web requests for the page and hands the results back through the bridge. http.fetch
 * checks the URL and method, builds the message and starts it asynchronously; a PendingFetch
 * carries what on_fetched needs to answer later from the main loop. Both commands share one static
 * state, whose in_flight map lets http.cancel find a running request by the id the page chose.
 * Requests without an id run normally but cannot be cancelled.
 */
#include "http_service.h"

#include <libsoup/soup.h>

#include <map>

#include "url_scope.h"

namespace pinwhirl {

namespace {

// Counts raw bytes, and exactly this size still passes. Base64 grows the body by a third, so 64
// MiB reaches the page as about 85 MiB of text.
constexpr gsize kMaxBodyBytes = 64 * 1024 * 1024;

struct HttpState {
  std::string origin;
  SoupSession* session = nullptr;
  std::map<std::string, GCancellable*> in_flight;  // by the page's request id
};

// Owns the message reference and keeps the reply alive until on_fetched, which frees both along
// with this struct.
struct PendingFetch {
  HttpState* state;
  ReplyPtr reply;
  SoupMessage* message;
  std::string request_id;
  std::string url;
};

void on_fetched(GObject* source, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<PendingFetch*>(data);
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  // The entry goes on success and failure alike, releasing the reference the map took when the
  // fetch began.
  if (!p->request_id.empty()) {
    auto it = p->state->in_flight.find(p->request_id);
    if (it != p->state->in_flight.end()) {
      g_object_unref(it->second);
      p->state->in_flight.erase(it);
    }
  }
  // A cancelled request also ends here, so its fetch is rejected with the cancellation message.
  if (!body) {
    p->reply->reject(std::string("request failed: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
  } else if (g_bytes_get_size(body) > kMaxBodyBytes) {
    p->reply->reject("response too large");
  } else {
    Json headers = Json::object();
    SoupMessageHeadersIter iter;
    const char *name, *value;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(p->message));
    while (soup_message_headers_iter_next(&iter, &name, &value)) headers[g_ascii_strdown(name, -1)] = value;
    gsize size = 0;
    const auto* bytes = static_cast<const guchar*>(g_bytes_get_data(body, &size));
    // Bodies may be binary, which a JSON string cannot carry, hence base64.
    gchar* b64 = g_base64_encode(bytes, size);
    p->reply->resolve({{"status", soup_message_get_status(p->message)},
                       {"headers", headers},
                       {"url", p->url},
                       {"base64", b64}});
    g_free(b64);
  }
  if (body) g_bytes_unref(body);
  g_object_unref(p->message);
  delete p;
}

}  // namespace

void register_http_service(BridgeDispatcher& bridge, const std::string& allowed_origin) {
  // Static storage also lets the handlers below use it without capturing anything.
  static HttpState state;  // lives for the whole run, like the bridge
  state.origin = allowed_origin;
  state.session = soup_session_new_with_options("timeout", 60, "user-agent", "Pinwhirl/1.4.0", nullptr);

  bridge.add("http.fetch", [](const Json& a, const ReplyPtr& r) {
    const std::string url = require_string(a, "url");
    if (!is_url_under_origin(url, state.origin)) throw BridgeError("URL not allowed: " + url);
    const std::string method = optional_string(a, "method", "GET");
    static const char* kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    bool known = false;
    // The comparison is exact, so "get" is refused while "GET" passes.
    for (auto m : kMethods) known = known || method == m;
    if (!known) throw BridgeError("method not allowed: " + method);
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    if (!msg) throw BridgeError("not a valid URL: " + url);
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    if (a.contains("headers") && a["headers"].is_object()) {
      for (const auto& [k, v] : a["headers"].items())
        if (v.is_string())
          soup_message_headers_replace(soup_message_get_request_headers(msg), k.c_str(),
                                       v.get<std::string>().c_str());
    }
    const std::string body_b64 = optional_string(a, "body");
    if (!body_b64.empty()) {
      gsize len = 0;
      guchar* raw = g_base64_decode(body_b64.c_str(), &len);
      GBytes* bytes = g_bytes_new_take(raw, len);
      // Must follow the header loop: a content type given by the page is kept, and the generic one
      // fills in otherwise.
      const char* type =
          soup_message_headers_get_content_type(soup_message_get_request_headers(msg), nullptr);
      soup_message_set_request_body_from_bytes(msg, type ? type : "application/octet-stream", bytes);
      g_bytes_unref(bytes);
    }
    const std::string request_id = optional_string(a, "requestId");
    GCancellable* cancel = g_cancellable_new();
    // The map takes its own reference because the local one is dropped right after the send.
    if (!request_id.empty()) state.in_flight[request_id] = G_CANCELLABLE(g_object_ref(cancel));
    auto* pending = new PendingFetch{&state, r, msg, request_id, url};
    soup_session_send_and_read_async(state.session, msg, G_PRIORITY_DEFAULT, cancel, on_fetched, pending);
    g_object_unref(cancel);
  });

  bridge.add("http.cancel", [](const Json& a, const ReplyPtr& r) {
    const auto it = state.in_flight.find(require_string(a, "requestId"));
    if (it != state.in_flight.end()) g_cancellable_cancel(it->second);
    // Tells whether the id was still in flight; the fetch itself gets its own answer through
    // on_fetched.
    r->resolve(it != state.in_flight.end());
  });
}

}  // namespace pinwhirl
