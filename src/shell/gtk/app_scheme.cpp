/*
 * Answers the web views' requests for application pages from an in-memory table.
 * register_app_scheme hands WebKit a heap-allocated record that serve gets back with each request;
 * serve maps the URI to an asset and unpacks it, and finish turns the outcome into an HTTP-like
 * response. app_url and is_app_url build and recognise URLs of the same origin, so both must agree
 * with the host check in serve.
 */
#include "shell/gtk/app_scheme.h"

#include <webkit2/webkit2.h>

#include "util/log.h"

namespace kivo {
namespace {

// The table is borrowed while the policy is copied, so only the table has to be kept alive
// elsewhere.
struct SchemeData {
  const AssetTable* assets;
  std::string policy;
};

void finish(WebKitURISchemeRequest* request, int status, std::string_view type, std::string body,
            const std::string& policy) {
  const auto size = static_cast<gint64>(body.size());
  // g_bytes_new copies the body and the stream takes its own reference, so the body may go away
  // when this returns while WebKit still reads.
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        status == 200 ? "OK" : "Not Found");
  const std::string content_type(type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
    const char* host = g_uri_get_host(parsed);
    // A port of -1 means none was given; another host or an explicit port leaves the path empty
    // and ends in a 404.
    if (host != nullptr && std::string_view(host) == kAppHost && g_uri_get_port(parsed) == -1) {
      path = g_uri_get_path(parsed);
    }
    g_uri_unref(parsed);
  }
  if (path == "/") path = "/index.html";
  const AssetEntry* entry = path.empty() ? nullptr : data->assets->find(path);
  if (entry == nullptr) {
    finish(request, 404, "text/plain", "Not Found", data->policy);
    return;
  }
  // An asset that cannot be unpacked is logged but looks like a missing one to the page.
  auto bytes = decompress_asset(*entry);
  if (!bytes) {
    log_error("shell", "", bytes.error());
    finish(request, 404, "text/plain", "Not Found", data->policy);
    return;
  }
  finish(request, 200, asset_content_type(path), std::move(*bytes), data->policy);
}

}  // namespace

std::string app_url(std::string_view page) {
  std::string url = std::string(kAppScheme) + "://" + kAppHost + "/";
  // Dropping one leading slash makes "index.html" and "/index.html" give the same URL.
  url += page.starts_with('/') ? page.substr(1) : page;
  return url;
}

bool is_app_url(std::string_view url) {
  const std::string prefix = std::string(kAppScheme) + "://" + kAppHost;
  if (!url.starts_with(prefix)) return false;
  const auto rest = url.substr(prefix.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

void register_app_scheme(WebKitWebContext* context, const AssetTable& assets, const std::string& policy) {
  auto* data = new SchemeData{&assets, policy};
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace kivo
