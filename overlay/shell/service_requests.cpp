#include "shell/service_requests.h"

#include "base/url.h"

namespace qlm::shell {

std::optional<std::string> service_target(std::string_view page_uri) {
  auto url = base::parse_url(page_uri);
  if (!url) return std::nullopt;
  const std::string folder = std::string(kServicePath) + "/";
  // The path as the page wrote it (dot segments resolved by the parser): the service reads it
  // again, so nothing is decoded here.
  if (!url->path.starts_with(folder)) return std::nullopt;
  std::string target = url->path.substr(kServicePath.size());
  if (url->query) target += "?" + *url->query;
  return target;
}

}  // namespace qlm::shell
