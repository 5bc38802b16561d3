// URLs, read by one parser for the whole program: deep links (the scheme, the host and the
// query's pairs), the origins that decide what is the application's own page, and the addresses
// the card-art downloads fetch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qlm::base {

using QueryPair = std::pair<std::string, std::string>;

// An absolute URL, reduced to the parts the program reads.
struct Url {
  std::string scheme;                   // lower-cased
  std::optional<std::string> user;      // before "@" (and before its first ":"), percent-decoded
  std::optional<std::string> password;  // after that ":", percent-decoded
  // None without an authority; lower-cased for a special scheme, else as written; an IPv6
  // address without its brackets.
  std::optional<std::string> host;
  std::optional<int> port;           // as written; none without one
  std::string path;                  // still percent-encoded; may be empty
  std::optional<std::string> query;  // after "?", before "#", still percent-encoded

  // The query split as an HTML form body (form_decode); empty without a query.
  std::vector<QueryPair> query_pairs() const;
};

// Parses an absolute URL. Leading and trailing control characters and blanks, and tabs and line
// breaks anywhere, are dropped first, as browsers do. Fails for a relative or malformed text.
Result<Url> parse_url(std::string_view text);

// The scheme, host and port of an address: two addresses with equal origins are one origin to a
// browser, except that here a host with a trailing dot (an absolute domain name) is the host
// without it, as the name resolves to the same machine.
struct Origin {
  std::string scheme;       // lower-cased
  std::string host;         // lower-cased, no trailing dot; an IPv6 address without its brackets
  std::optional<int> port;  // as written, else the scheme's default; none when it has neither
  bool operator==(const Origin&) const = default;

  // "scheme://host" with ":port" unless the port is the scheme's default, as a browser writes an
  // origin (and location.protocol + "//" + location.host reads); an IPv6 host in brackets.
  std::string text() const;
};

// The origin of `url`; none when it has no host, an empty one, or one with a character that no
// host may hold (a blank, a control character or one of # % / < > ? @ [ \ ] ^ |).
std::optional<Origin> origin_of(const Url& url);
// The origin of the address `text` (parse_url, then the above); none when either fails.
std::optional<Origin> origin_of(std::string_view text);

// What percent_decode makes of a "%" that is not followed by two hex digits.
enum class Strictness {
  kLenient,  // kept as it is, as browsers read a URL's query
  kStrict,   // the whole text is refused, as a path that names a file must be exact
};

// `text` with each "%" and two hex digits (either case) replaced by the byte they name; none
// only when `strictness` is kStrict and some "%" starts no escape. The bytes are not checked
// for UTF-8.
std::optional<std::string> percent_decode(std::string_view text, Strictness strictness);

// Splits an application/x-www-form-urlencoded body: pairs separated by "&" (empty ones skipped),
// key and value at the first "=" (a pair without one has an empty value), "+" read as a blank,
// percent escapes decoded (a "%" not followed by two hex digits stays as it is), and byte
// sequences that are not UTF-8 replaced by U+FFFD.
std::vector<QueryPair> form_decode(std::string_view body);

// A link as it may be written to a log: the value of every pair after its "?" or "#" whose key
// reads "token" (form-decoded, tabs and line breaks dropped) replaced by "***". The rest is kept.
std::string mask_token(std::string_view link);

}  // namespace qlm::base
