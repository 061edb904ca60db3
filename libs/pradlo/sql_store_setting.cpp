// The one setting of the SQL store and its name in log lines. The name is
// built from the connection string's host, port and database only, so a
// password in it never reaches a log.
#include <cctype>

#include "libs/pradlo/pradlo.h"

namespace pradlo {
namespace {

// Compares only the first prefix.size() characters; substr clamps, so a text shorter than the
// prefix simply fails.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The values of host, port and dbname of a "key=value" string (values may
// be single-quoted with backslash escapes).
void ParseKeywords(std::string_view text, std::string& host, std::string& port, std::string& db) {
  size_t i = 0;
  // Each pass reads one key=value pair; unknown keys are read and dropped, and values found before
  // a stop are kept.
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t key_start = i;
    while (i < text.size() && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string key(text.substr(key_start, i - key_start));
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // A key with no '=' after it ends the parse.
    if (i >= text.size() || text[i] != '=') break;
    ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string value;
    // Inside quotes a backslash takes the next character literally, so an escaped quote does not
    // end the value.
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      // Steps over the closing quote; an unclosed quote ends the loop at the end of the text.
      ++i;
    } else {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
    }
    if (key == "host" || key == "hostaddr") {
      if (host.empty() || key == "host") host = value;
    } else if (key == "port") {
      port = value;
    } else if (key == "dbname") {
      db = value;
    }
  }
}

// The same of "postgresql://[user[:password]@][host][:port][/dbname][?...]".
void ParseUri(std::string_view text, std::string& host, std::string& port, std::string& db) {
  // The caller passes only texts starting with a scheme and "://", so find never fails here.
  text.remove_prefix(text.find("://") + 3);
  const size_t end = text.find_first_of("/?");
  std::string_view authority = text.substr(0, end);
  const size_t at = authority.rfind('@');
  // Everything up to the last '@' is user and password, dropped before host and port are taken.
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  size_t colon = authority.rfind(':');
  // For "[::1]:5432" the colon is searched after ']', giving host "[::1]" (brackets kept) and port
  // "5432".
  if (!authority.empty() && authority[0] == '[') {  // [IPv6]:port
    const size_t close = authority.find(']');
    colon = close != std::string_view::npos ? authority.find(':', close) : std::string_view::npos;
  }
  host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) port = std::string(authority.substr(colon + 1));
  if (end != std::string_view::npos && text[end] == '/') {
    std::string_view rest = text.substr(end + 1);
    db = std::string(rest.substr(0, rest.find('?')));
  }
  // Parameters after '?' may name the host, port or database too.
  const size_t query = text.find('?');
  if (query == std::string_view::npos) return;
  std::string_view params = text.substr(query + 1);
  while (!params.empty()) {
    std::string_view item = params.substr(0, params.find('&'));
    // std::min lets the last item, which has no '&' after it, empty params.
    params.remove_prefix(std::min(params.size(), item.size() + 1));
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = item.substr(0, eq);
    std::string value(item.substr(eq + 1));
    // A parameter overrides what the authority or path gave.
    if (key == "host") host = value;
    if (key == "port") port = value;
    if (key == "dbname") db = value;
  }
}

}  // namespace

std::string SqlConnectionString() {
  return SMSIniGetProfileString("ORVIK", "SQLConnectionString");
}

std::string SqlStoreName(std::string_view connection_string) {
  // An empty connection string means the SQLite file in the private data directory.
  if (connection_string.empty()) return "SQLite " + GetPrivateDataDirectory() + "ODREL.DB";
  std::string host, port, db;
  if (StartsWith(connection_string, "postgresql://") || StartsWith(connection_string, "postgres://")) {
    ParseUri(connection_string, host, port, db);
  } else {
    ParseKeywords(connection_string, host, port, db);
  }
  return "PostgreSQL " + host + "/" + port + "/" + db;
}

}  // namespace pradlo
