// The schemes: "quillmoor" serves the embedded web UI and, under its service path, the pages'
// service requests through the application's fetch function; "asset" serves files of the asset
// scope; "remote-image" serves remote pictures fetched through the application's fetch function.
#include <libsoup/soup.h>

#include "shell/gtk/gtk_internal.h"
#include "shell/remote_image.h"
#include "base/tasks.h"
#include "shell/service_requests.h"
#include "base/url.h"

namespace qlm::shell::gtk {

namespace {

// `allow_origin`: the one origin whose pages may read the answer across origins, if any;
// `csp`: the content security policy of an app page.
void respond(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime,
             const std::string* allow_origin, const std::optional<std::string>& csp = std::nullopt,
             int status = 200) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // The type as a header too, so that a page's fetch() reads it as a server's reply gives it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (allow_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin->c_str());
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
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

// Finishes `request` on the main thread, whatever thread `finish` is handed over from, then drops
// the reference taken for it. A request whose view went away or whose load was cancelled is still
// finished: WebKit drops the answer of a request it no longer waits for.
void finish_on_main(WebKitURISchemeRequest* request, std::function<void(WebKitURISchemeRequest*)> finish) {
  struct Job {
    WebKitURISchemeRequest* request;
    std::function<void(WebKitURISchemeRequest*)> finish;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        auto* job = static_cast<Job*>(d);
        job->finish(job->request);
        return G_SOURCE_REMOVE;
      },
      new Job{request, std::move(finish)},
      [](gpointer d) {
        auto* job = static_cast<Job*>(d);
        g_object_unref(job->request);
        delete job;
      });
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

// A page's service request: its body read (at most one byte past the limit, so that a longer
// one shows), then handed to the application's fetch, whose answer comes back as the reply.
struct ServiceRead {
  GtkBackend* backend;
  WebKitURISchemeRequest* request;  // referenced until finished
  ServiceCall call;
  GInputStream* body = nullptr;  // owned
  std::string buffer;
};

void send_service_call(ServiceRead* read) {
  const ServiceFetch& fetch = read->backend->app().config().service_requests.fetch;
  WebKitURISchemeRequest* request = read->request;
  ServiceCall call = std::move(read->call);
  if (read->body) g_object_unref(read->body);
  delete read;
  const auto answer = [request](ServiceAnswer result) {
    finish_on_main(request, [result = std::move(result)](WebKitURISchemeRequest* r) mutable {
      if (auto* reply = std::get_if<ServiceReply>(&result)) {
        const std::string type = reply->content_type.empty() ? "application/octet-stream" : reply->content_type;
        respond(r, std::move(reply->body), type, nullptr, std::nullopt, reply->status);
      } else {
        refuse(r, G_IO_ERROR_FAILED, std::get<ServiceFailure>(result).message);
      }
    });
  };
  if (!fetch) {
    answer(ServiceFailure{"no service"});
    return;
  }
  fetch(std::move(call), answer);
}

void serve_service(GtkBackend* backend, WebKitURISchemeRequest* request, std::string target) {
  g_object_ref(request);
  auto* read = new ServiceRead{backend, request, {}, nullptr, {}};
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  read->call.method = method ? method : "GET";
  read->call.target = std::move(target);
  read->call.authorization = request_header(request, "Authorization");
  read->call.content_type = request_header(request, "Content-Type");
  read->call.call_id = request_header(request, std::string(kServiceCallHeader).c_str());
  read->body = webkit_uri_scheme_request_get_http_body(request);
  if (!read->body) {
    send_service_call(read);
    return;
  }
  read->buffer.resize(kMaxServiceRequestBody + 1);
  g_input_stream_read_all_async(
      read->body, read->buffer.data(), read->buffer.size(), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer d) {
        auto* read = static_cast<ServiceRead*>(d);
        gsize got = 0;
        const gboolean ok = g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &got, nullptr);
        if (!ok || got > kMaxServiceRequestBody) {
          refuse(read->request, G_IO_ERROR_FAILED, ok ? "request too large" : "unreadable request");
          g_object_unref(read->request);
          g_object_unref(read->body);
          delete read;
          return;
        }
        read->buffer.resize(got);
        read->call.body = std::move(read->buffer);
        send_service_call(read);
      },
      read);
}

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (auto target = service_target(uri ? uri : "")) {
    serve_service(backend, request, std::move(*target));
    return;
  }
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
// the fetch ends on.
void serve_remote(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  g_object_ref(request);
  serve_remote_image(backend->app().config().remote_images, uri ? uri : "", [request](RemoteImageAnswer answer) {
    finish_on_main(request, [answer = std::move(answer)](WebKitURISchemeRequest* r) mutable {
      if (auto* picture = std::get_if<RemotePicture>(&answer)) {
        std::string bytes(picture->bytes.begin(), picture->bytes.end());
        respond(r, std::move(bytes), picture->mime, nullptr);
      } else {
        const auto& failure = std::get<RemoteImageFailure>(answer);
        refuse(r, failure.kind == RemoteImageFailure::Kind::kRefused ? G_IO_ERROR_PERMISSION_DENIED : G_IO_ERROR_NOT_FOUND,
               failure.message);
      }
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
