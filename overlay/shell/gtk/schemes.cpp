// The schemes: "quillmoor" serves the embedded web UI, "asset" serves files of the asset
// scope, "remote-image" serves remote pictures fetched through the application's fetch function.
#include <libsoup/soup.h>

#include "shell/gtk/gtk_internal.h"
#include "shell/remote_image.h"
#include "base/tasks.h"
#include "base/url.h"

namespace qlm::shell::gtk {

namespace {

// `allow_origin`: the one origin whose pages may read the answer across origins, if any;
// `csp`: the content security policy of an app page.
void respond(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime,
             const std::string* allow_origin, const std::optional<std::string>& csp = std::nullopt) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  if (allow_origin || csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (allow_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin->c_str());
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = request_path(uri ? uri : "").value_or("");
  auto decoded = base::percent_decode(path, base::Strictness::kStrict);
  auto file = decoded ? read_embedded(backend->app().context().assets, *decoded) : std::nullopt;
  if (!file) {
    refuse(request, G_IO_ERROR_NOT_FOUND, "not found: " + path);
    return;
  }
  respond(request, std::move(file->bytes), file->mime, nullptr, backend->app().context().security.csp);
}

// The file is read on the pool for blocking work, so that a slow disk or a large file never holds
// the main loop; the answer comes back to the main thread. The request stays referenced until then.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!backend->asset_scope()) {
    refuse(request, G_IO_ERROR_PERMISSION_DENIED, "the asset protocol is off");
    return;
  }
  struct Job {
    WebKitURISchemeRequest* request;
    std::string uri;
    AssetScope scope;         // copies: the backend may be gone by the time the file is read
    std::string page_origin;  // only the application's own pages may read the files with fetch()
    std::optional<base::Result<ServedFile>> answer = std::nullopt;
  };
  g_object_ref(request);
  auto* job = new Job{request, uri ? uri : "", *backend->asset_scope(), backend->page_origin()};
  base::TaskRuntime::instance().blocking_pool().post([job] {
    job->answer = read_asset(job->scope, request_path(job->uri).value_or(""));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          auto* job = static_cast<Job*>(d);
          auto& answer = *job->answer;
          if (!answer) {
            g_debug("refused asset %s: %s", base::mask_token(job->uri).c_str(), answer.error().message.c_str());
            refuse(job->request, G_IO_ERROR_PERMISSION_DENIED, answer.error().message);
          } else {
            respond(job->request, std::move(answer.value().bytes), answer.value().mime, &job->page_origin);
          }
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer d) {
          auto* job = static_cast<Job*>(d);
          g_object_unref(job->request);
          delete job;
        });
  });
}

// The request stays referenced until its answer, which comes on the main thread whatever thread
// the fetch ends on. A request whose view went away or whose load was cancelled is still finished:
// WebKit drops the answer of a request it no longer waits for.
void serve_remote(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  g_object_ref(request);
  serve_remote_image(backend->app().config().remote_images, uri ? uri : "", [request](RemoteImageAnswer answer) {
    struct Job {
      WebKitURISchemeRequest* request;
      RemoteImageAnswer answer;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          auto* job = static_cast<Job*>(d);
          if (auto* picture = std::get_if<RemotePicture>(&job->answer)) {
            std::string bytes(picture->bytes.begin(), picture->bytes.end());
            respond(job->request, std::move(bytes), picture->mime, nullptr);
          } else {
            const auto& failure = std::get<RemoteImageFailure>(job->answer);
            refuse(job->request,
                   failure.kind == RemoteImageFailure::Kind::kRefused ? G_IO_ERROR_PERMISSION_DENIED : G_IO_ERROR_NOT_FOUND,
                   failure.message);
          }
          return G_SOURCE_REMOVE;
        },
        new Job{request, std::move(answer)},
        [](gpointer d) {
          auto* job = static_cast<Job*>(d);
          g_object_unref(job->request);
          delete job;
        });
  });
}

}  // namespace

void register_app_scheme(GtkBackend& backend, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "quillmoor", serve_app, &backend, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillmoor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillmoor");
}

void register_asset_scheme(GtkBackend& backend, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "asset", serve_asset, &backend, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

void register_remote_image_scheme(GtkBackend& backend, WebKitWebContext* context) {
  const std::string scheme(kRemoteImageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_remote, &backend, nullptr);
  // Secure, so that the application's secure pages may show its pictures. Not CORS-enabled: no
  // page reads these bytes with fetch().
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

}  // namespace qlm::shell::gtk
