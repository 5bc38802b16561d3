// GLib's GUri splits the URL; the text is first brought to what browsers would accept from a user
// (trimmed, tabs and line breaks removed, stray "%" escaped), and the query is decoded here with
// the form rules, which GUri's own parameter reader does not follow.
#include "shell/url.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace qlm::shell {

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

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// UTF-8 with every ill-formed subsequence replaced by U+FFFD, one per maximal subpart.
std::string utf8_or_replacement(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto lead = static_cast<unsigned char>(in[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t seen = 0;
    while (seen < needed && i + 1 + seen < in.size()) {
      auto c = static_cast<unsigned char>(in[i + 1 + seen]);
      if (c < lower || c > upper) break;
      lower = 0x80, upper = 0xBF;
      ++seen;
    }
    if (seen == needed) {
      out.append(in.substr(i, needed + 1));
    } else {
      out += kReplacement;  // the byte that broke the sequence is read again on its own
    }
    i += seen + 1;
  }
  return out;
}

std::string form_component(std::string_view raw) {
  std::string plus_as_blank(raw);
  std::replace(plus_as_blank.begin(), plus_as_blank.end(), '+', ' ');
  return utf8_or_replacement(percent_decode(plus_as_blank));
}

}  // namespace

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
                                      G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_NON_DNS);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(prepared.c_str(), flags, &error), g_uri_unref);
  if (!uri) {
    std::string message = error ? error->message : "invalid URL";
    if (error) g_error_free(error);
    return Error{message};
  }
  Url url;
  url.scheme = g_uri_get_scheme(uri.get());  // GUri lower-cases it
  if (const char* host = g_uri_get_host(uri.get())) {
    url.host = host;
    if (is_special_scheme(url.scheme)) {
      std::transform(url.host->begin(), url.host->end(), url.host->begin(),
                     [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    }
  }
  if (const char* query = g_uri_get_query(uri.get())) url.query = query;
  return url;
}

}  // namespace qlm::shell
