// GLib's GUri splits the URL; the text is first brought to what browsers would accept from a user
// (trimmed, tabs and line breaks removed, stray "%" escaped), and the query is decoded here with
// the form rules, which GUri's own parameter reader does not follow.
#include "base/url.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "base/text.h"

namespace qlm::base {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Trims, removes tabs and line breaks, escapes a "%" that starts no escape and escapes control
// characters, so that GUri's strict grammar reads what a browser's parser would accept.
std::string prepare(std::string_view text) {
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]))) {
      out += "%25";
    } else if (c < 0x20 || c == 0x7F) {
      static const char digits[] = "0123456789ABCDEF";
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string form_component(std::string_view raw) {
  std::string plus_as_blank(raw);
  std::replace(plus_as_blank.begin(), plus_as_blank.end(), '+', ' ');
  return utf8_lossy(*percent_decode(plus_as_blank, Strictness::kLenient));
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, Strictness strictness) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (text[i] == '%' && strictness == Strictness::kStrict) {
      return std::nullopt;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<QueryPair> form_decode(std::string_view body) {
  std::vector<QueryPair> pairs;
  while (true) {
    std::size_t amp = body.find('&');
    std::string_view sequence = body.substr(0, amp);
    if (!sequence.empty()) {
      std::size_t eq = sequence.find('=');
      std::string_view key = sequence.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(form_component(key), form_component(value));
    }
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string mask_token(std::string_view link) {
  std::size_t start = link.find_first_of("?#");
  if (start == std::string_view::npos) return std::string(link);
  std::string out(link.substr(0, start + 1));
  std::string_view rest = link.substr(start + 1);
  while (true) {
    std::size_t end = rest.find_first_of("&#");
    std::string_view piece = rest.substr(0, end);
    std::size_t eq = piece.find('=');
    std::string key(piece.substr(0, eq));
    std::erase_if(key, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    if (eq != std::string_view::npos && form_component(key) == "token") {
      out.append(piece.substr(0, eq + 1)).append("***");
    } else {
      out.append(piece);
    }
    if (end == std::string_view::npos) break;
    out += rest[end];
    rest.remove_prefix(end + 1);
  }
  return out;
}

std::vector<QueryPair> Url::query_pairs() const { return query ? form_decode(*query) : std::vector<QueryPair>{}; }

Result<Url> parse_url(std::string_view text) {
  std::string prepared = prepare(text);
  GError* error = nullptr;
  auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_PATH |
                                      G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_NON_DNS |
                                      G_URI_FLAGS_HAS_PASSWORD);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(prepared.c_str(), flags, &error), g_uri_unref);
  if (!uri) {
    std::string message = error ? error->message : "invalid URL";
    if (error) g_error_free(error);
    return Error{message};
  }
  const auto text_of = [](const char* part) { return part ? std::optional<std::string>(part) : std::nullopt; };
  Url url;
  url.scheme = g_uri_get_scheme(uri.get());  // GUri lower-cases it
  url.user = text_of(g_uri_get_user(uri.get()));
  url.password = text_of(g_uri_get_password(uri.get()));
  url.host = text_of(g_uri_get_host(uri.get()));
  if (url.host && is_special_scheme(url.scheme)) url.host = lower(*url.host);
  if (int port = g_uri_get_port(uri.get()); port >= 0) url.port = port;
  url.path = g_uri_get_path(uri.get());
  url.query = text_of(g_uri_get_query(uri.get()));
  return url;
}

// Appends only: GCC 12 at -O3 sees a false overlap (-Wrestrict) in `"x" + std::string` chains.
std::string Origin::text() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  std::string out = scheme;
  out += "://";
  if (ipv6) out += '[';
  out += host;
  if (ipv6) out += ']';
  if (port && port != default_port(scheme)) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::optional<Origin> origin_of(const Url& url) {
  if (!url.host) return std::nullopt;
  std::string host = lower(*url.host);
  if (host.ends_with('.')) host.pop_back();
  const bool forbidden = std::any_of(host.begin(), host.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
           std::string_view("#%/<>?@[\\]^|").find(c) != std::string_view::npos;
  });
  if (host.empty() || forbidden) return std::nullopt;
  return Origin{url.scheme, std::move(host), url.port ? url.port : default_port(url.scheme)};
}

std::optional<Origin> origin_of(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  return origin_of(url.value());
}

}  // namespace qlm::base
