#include "shell/uri_schemes.hpp"

#include "core/data_file.hpp"
#include "core/log.hpp"
#include "shell/asset_collection.hpp"
#include "shell/cover_scope.hpp"

namespace orvalin {
namespace {

constexpr const char* scheme = "orvalin";

void respond(WebKitURISchemeRequest* request, std::string bytes, const std::string& mime, int status,
             const char* reason) {
  const gsize size = bytes.size();
  auto* copy = new std::string(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_cover(WebKitURISchemeRequest* request, const std::string& encoded_path, const DataDirs* dirs) {
  char* decoded = g_uri_unescape_string(encoded_path.c_str(), nullptr);
  if (!decoded) {
    respond(request, {}, "text/plain", 403, "Forbidden");
    return;
  }
  const std::string path = decoded;
  g_free(decoded);
  auto dir = dirs ? covers_dir(*dirs) : AppResult<std::filesystem::path>(unexpected(AppError::shell("unknown path")));
  if (!dir) {
    respond(request, {}, "text/plain", 403, "Forbidden");
    return;
  }
  const CoverDecision decision = check_cover_path(dir->string(), path);
  if (decision.access == CoverAccess::Refused) {
    respond(request, {}, "text/plain", 403, "Forbidden");
    return;
  }
  if (decision.access != CoverAccess::Allowed) {
    respond(request, {}, "text/plain", 404, "Not Found");
    return;
  }
  auto bytes = read_file_bytes(decision.canonical_path);
  if (!bytes) {
    respond(request, {}, "text/plain", 404, "Not Found");
    return;
  }
  respond(request, std::move(*bytes), cover_mime(decision.canonical_path), 200, "OK");
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    const auto* dirs = static_cast<const DataDirs*>(data);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
      g_error_free(error);
      respond(request, {}, "text/plain", 400, "Bad Request");
      return;
    }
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
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request failed in the shell");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace

void register_orvalin_scheme(WebKitWebContext* context, const DataDirs* dirs) {
  webkit_web_context_register_uri_scheme(context, scheme, on_request, const_cast<DataDirs*>(dirs), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace orvalin
