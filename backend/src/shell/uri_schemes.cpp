/*
 * Serves the requests of the program's own URI scheme, choosing by host between the page's
 * embedded assets and cover pictures on disk. A request is parsed once, its path is
 * percent-decoded, and the answer goes back to WebKit as a stream with a status and a content
 * type. Assets and refusals are streamed from memory, covers straight from an open file. An
 * exception on the way becomes a failed request.
 */
#include "shell/uri_schemes.hpp"

#include <gio/gunixinputstream.h>

#include <optional>
#include <string>

#include "core/log.hpp"
#include "shell/asset_collection.hpp"
#include "shell/cover_scope.hpp"

namespace orvalin {
namespace {

constexpr const char* scheme = "orvalin";

// Drops only the response it creates. The response keeps its own reference to `stream`, so callers
// still release theirs afterwards.
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const std::string& mime,
                        int status, const char* reason) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime, int status,
             const char* reason) {
  const gsize size = bytes.size();
  // The string moves to the heap so that its bytes stay valid while WebKit reads them; GBytes
  // deletes it when its last user is gone.
  auto* copy = new std::string(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  finish_with_stream(request, stream, static_cast<gint64>(size), mime, status, reason);
  g_object_unref(stream);
}

void serve_cover(WebKitURISchemeRequest* request, const std::string& encoded_path, const DataDirs* dirs) {
  char* decoded = g_uri_unescape_string(encoded_path.c_str(), nullptr);
  // Null means a malformed escape such as "%zz", which is refused before the path is looked at.
  if (!decoded) {
    respond(request, {}, "text/plain", 403, "Forbidden");
    return;
  }
  const std::string path = decoded;
  g_free(decoded);
  // Null `dirs` becomes an error result, so it ends in the same 403 as a folder that cannot be
  // found or a path that gives no cover name.
  auto dir = dirs ? covers_dir(*dirs) : AppResult<std::filesystem::path>(unexpected(AppError::shell("unknown path")));
  const std::optional<std::string> name = dir ? requested_cover_name(dir->string(), path) : std::nullopt;
  if (!name) {
    respond(request, {}, "text/plain", 403, "Forbidden");
    return;
  }
  CoverOpening cover = open_cover(dir->string(), *name);
  if (cover.access != CoverAccess::Allowed) {
    if (cover.access == CoverAccess::Refused) {
      respond(request, {}, "text/plain", 403, "Forbidden");
    } else {
      respond(request, {}, "text/plain", 404, "Not Found");
    }
    return;
  }
  // WebKit reads the stream asynchronously; for a regular file GLib runs those reads on its
  // worker threads, so a large picture never holds up the window.
  const auto size = static_cast<gint64>(cover.file.size());
  // release() hands the descriptor over and TRUE makes the stream close it. The size is read
  // before that, while `cover.file` still holds the file.
  GInputStream* stream = g_unix_input_stream_new(cover.file.release(), TRUE);
  finish_with_stream(request, stream, size, cover_mime(*name), 200, "OK");
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    const auto* dirs = static_cast<const DataDirs*>(data);
    GError* error = nullptr;
    // G_URI_FLAGS_ENCODED leaves the escapes in the path, so it is decoded exactly once later:
    // "%2520" becomes "%20", not a space.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
      g_error_free(error);
      respond(request, {}, "text/plain", 400, "Bad Request");
      return;
    }
    // The getters point into `uri`, so both parts are copied before it is released. A missing host
    // becomes an empty string and ends in the 404 below.
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    const std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    if (host == "localhost") {
      char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
      ServedAsset asset = serve_page_asset(page_assets(), decoded ? decoded : "/");
      g_free(decoded);
      respond(request, std::move(asset.bytes), asset.mime, 200, "OK");
    } else if (host == "cover") {
      serve_cover(request, path, dirs);
    } else {
      respond(request, {}, "text/plain", 404, "Not Found");
    }
  } catch (...) {
    // Exceptions must not pass into WebKit's C code, and finishing with an error keeps the page
    // from waiting for an answer.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request failed in the shell");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace

void register_orvalin_scheme(WebKitWebContext* context, const DataDirs* dirs) {
  // The cast only fits the C signature; on_request reads the folders as const again. No destroy
  // function is given, so the context does not own them.
  webkit_web_context_register_uri_scheme(context, scheme, on_request, const_cast<DataDirs*>(dirs), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace orvalin
