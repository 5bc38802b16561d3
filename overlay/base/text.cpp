#include "base/text.h"

namespace qlm::base {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t trailing = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the next byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t seen = 0;
    while (seen < trailing && i + 1 + seen < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + 1 + seen]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++seen;
    }
    if (seen == trailing) {
      out.append(bytes.substr(i, trailing + 1));
    } else {
      out.append(kReplacement);  // the byte that broke the sequence starts the next round
    }
    i += seen + 1;
  }
  return out;
}

}  // namespace qlm::base
