/*
 * Serves the compiled-in interface files to WebKit under the application's own scheme.
 * register_asset_scheme installs serve as the handler, serve looks the path up in the context's
 * asset table, and finish sends the result. Successful and failed lookups both go through finish,
 * so a 404 carries the same policy headers as a page.
 */
#include "asset_scheme.h"

#include <cstring>

#include "app_identity.h"

namespace pinwhirl {

namespace {

void finish(WebKitURISchemeRequest* request, const AppContext& context, int status, const char* reason,
            const std::string& mime, std::string body) {
  const gsize size = body.size();
  // g_malloc(0) returns null, so an empty body still gets one byte of storage; the stream length
  // stays 0.
  gpointer data = g_malloc(size ? size : 1);
  if (size) std::memcpy(data, body.data(), size);
  // The stream takes over the buffer and releases it with g_free, which is why the body is copied
  // out of the string first.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Content-Type must sit in the header list too: once headers are set they replace it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", context.content_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // This call takes ownership of the headers, so they are not unreferenced below like the response
  // and the stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // g_strcmp0 accepts a null host, so an address without one simply fails the test and ends in the
  // 404.
  const bool own_host = parsed && g_strcmp0(g_uri_get_host(parsed), "app") == 0;
  if (parsed) g_uri_unref(parsed);
  if (own_host && path) {
    if (auto asset = context.assets.load(path)) {
      finish(request, context, 200, "OK", asset->mime, std::move(asset->bytes));
      return;
    }
  }
  finish(request, context, 404, "Not Found", "text/plain; charset=utf-8", "not found");
}

}  // namespace

// WebKit keeps only a pointer to the context, which must therefore outlive the handler's use. The
// const_cast merely fits the gpointer parameter; serve reads it back as const.
void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context) {
  webkit_web_context_register_uri_scheme(web_context, kAssetScheme, serve, const_cast<AppContext*>(&context),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace pinwhirl
