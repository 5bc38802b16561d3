// URLs as the deep-link facility hands them over: the scheme, the host and the query's pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace qlm::shell {

using QueryPair = std::pair<std::string, std::string>;

// An absolute URL, reduced to the parts the program reads.
struct Url {
  std::string scheme;               // lower-cased
  std::optional<std::string> host;  // none without an authority; as written for a non-special scheme
  std::optional<std::string> query;  // after "?", before "#", still percent-encoded

  // The query split as an HTML form body (form_decode); empty without a query.
  std::vector<QueryPair> query_pairs() const;
};

// Parses an absolute URL. Leading and trailing control characters and blanks, and tabs and line
// breaks anywhere, are dropped first, as browsers do. Fails for a relative or malformed text.
Result<Url> parse_url(std::string_view text);

// Splits an application/x-www-form-urlencoded body: pairs separated by "&" (empty ones skipped),
// key and value at the first "=" (a pair without one has an empty value), "+" read as a blank,
// percent escapes decoded (a "%" not followed by two hex digits stays as it is), and byte
// sequences that are not UTF-8 replaced by U+FFFD.
std::vector<QueryPair> form_decode(std::string_view body);

// A link as it may be written to a log: the value of every pair after its "?" or "#" whose key
// reads "token" (form-decoded, tabs and line breaks dropped) replaced by "***". The rest is kept.
std::string mask_token(std::string_view link);

}  // namespace qlm::shell
