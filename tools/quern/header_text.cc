/*
 * Prepares text for a log by replacing secret values with a fixed marker, leaving the names around
 * them readable. ShowHeaderLines splits a block of header lines and passes each to ShowLine, which
 * chooses what to hide from the header's name. CutUrlSecrets instead finds addresses inside free
 * text. Both paths end in CutQuery for query parameters, and NamesSecret decides for parameters
 * and headers alike, so a new word there affects both. No state is kept between calls.
 */
#include "tools/quern/header_text.h"

#include <algorithm>
#include <cctype>

namespace quern_cli {

namespace {

constexpr char kCut[] = "[cut]";

// Goes through unsigned char because tolower is undefined for negative values, which bytes above
// 0x7f would be where char is signed.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Whether a header or query parameter of this name carries a secret.
bool NamesSecret(std::string_view name) {
  const std::string lower = Lower(name);
  // A match anywhere in the name is enough: "X-Api-Key" is caught by "key", and so is "monkey".
  // The words must be lower case, as they are compared with the lowered name.
  for (const char* word : {"token", "key", "secret", "password", "passwd", "session", "auth",
                           "signature", "sig", "cookie", "credential"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The address with the values of secret query parameters cut.
std::string CutQuery(std::string_view address) {
  const size_t query = address.find('?');
  if (query == std::string_view::npos) return std::string(address);
  const size_t fragment = address.find('#', query);
  const size_t end = fragment == std::string_view::npos ? address.size() : fragment;
  // Everything up to and including the '?' is kept, as is the fragment: "/a?token=abc&n=1#top"
  // becomes "/a?token=[cut]&n=1#top".
  std::string out(address.substr(0, query + 1));
  std::string_view rest = address.substr(query + 1, end - query - 1);
  while (true) {
    const size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const size_t equals = pair.find('=');
    // A parameter without '=' has no value to cut and is copied whole.
    if (equals != std::string_view::npos && NamesSecret(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1)).append(kCut);
    } else {
      out.append(pair);
    }
    // Has to come before the remove_prefix below: npos + 1 wraps to 0, so the last pair would be
    // repeated without end.
    if (amp == std::string_view::npos) break;
    out += '&';
    rest.remove_prefix(amp + 1);
  }
  out.append(address.substr(end));
  return out;
}

std::string ShowLine(std::string_view line) {
  const size_t colon = line.find(':');
  const size_t space = line.find(' ');
  if (colon == std::string_view::npos || (space != std::string_view::npos && space < colon)) {
    // The request line ("GET /path?query HTTP/1.1") or a status line.
    const size_t target_end = line.find(' ', space + 1);
    if (space == std::string_view::npos || target_end == std::string_view::npos) {
      return std::string(line);
    }
    return std::string(line.substr(0, space + 1)) +
           CutQuery(line.substr(space + 1, target_end - space - 1)) +
           std::string(line.substr(target_end));
  }
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  const std::string lower = Lower(name);
  if (lower == "authorization" || lower == "proxy-authorization") {
    // The scheme (Basic, Bearer, Digest) helps and gives nothing away.
    const size_t scheme_end = value.find(' ');
    if (scheme_end != std::string_view::npos) {
      return std::string(name) + ": " + std::string(value.substr(0, scheme_end)) + " " + kCut;
    }
    // With no blank there is no telling a scheme from a credential, so the whole value goes.
    return std::string(name) + ": " + kCut;
  }
  // A challenge (WWW-Authenticate) names a scheme and realm, never a secret.
  if (NamesSecret(name) && !lower.ends_with("-authenticate")) {
    return std::string(name) + ": " + kCut;
  }
  if (lower == "location" || lower == "content-location") {
    return std::string(name) + ": " + CutQuery(value);
  }
  return std::string(line);
}

}  // namespace

std::string CutUrlSecrets(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // npos is the largest size_t, so min gives the nearer address of the two kinds, and npos when
    // there is neither.
    size_t start = std::min(text.find("http://"), text.find("https://"));
    if (start == std::string_view::npos) break;
    out.append(text.substr(0, start));
    text.remove_prefix(start);
    size_t end = std::min(text.find_first_of(" \t\r\n\"'<>"), text.size());
    // The full stop or comma of the sentence around it.
    while (end > 0 && std::string_view(".,;)").find(text[end - 1]) != std::string_view::npos) --end;
    std::string url = CutQuery(text.substr(0, end));
    // user:password@host
    const size_t authority = url.find("://") + 3;
    const size_t at = url.find('@', authority);
    const size_t colon = url.find(':', authority);
    if (at != std::string::npos && at < url.find_first_of("/?#", authority) && colon < at) {
      url.replace(colon + 1, at - colon - 1, kCut);
    }
    out += url;
    // Punctuation trimmed off the address is still in the text and is copied on the next round or
    // after the loop.
    text.remove_prefix(end);
  }
  out.append(text);
  return out;
}

std::string ShowHeaderLines(bool outgoing, std::string_view lines) {
  std::string out;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Drops the blank line that ends a header block.
    if (line.empty()) continue;
    out += outgoing ? "> " : "< ";
    out += ShowLine(line);
    out += '\n';
  }
  return out;
}

}  // namespace quern_cli
