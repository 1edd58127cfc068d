#include "app/post_script.h"

#include "pure/cp437.h"

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The suffix must be given in lower case, since only the name's letters are folded: "POST.BAT"
// matches ".bat".
bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool IsBatchUnsafe(char c) {
  // Taken as unsigned, so bytes from 128 up do not turn negative and count as control bytes.
  unsigned char b = static_cast<unsigned char>(c);
  return c == '"' || b < 32 || b == 127;
}

// curl reads brackets in a URL as a range unless told not to.
std::string GlobOff(std::string_view url) {
  return url.find('[') != std::string_view::npos ? "-g " : "";
}

// The batch interpreter reads "%" as the start of a variable; "%%" gives one.
std::string DoublePercents(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string BatchScript(const AppSettings& s, const std::string& form, std::string_view url,
                        std::string_view key) {
  std::string line = "curl.exe -u \"";
  line += DoublePercents(std::string(s.serviceUser.view()) + ':' + s.servicePassword.str());
  line += '"';
  if (!key.empty()) line += " -H \"Idempotency-Key: " + DoublePercents(key) + '"';
  line += " -X POST -d \"";
  line += DoublePercents(form);
  line += "\" ";
  line += GlobOff(url);
  line += url;
  return line + "\r\nexit\r\n";
}

std::string PosixScript(const AppSettings& s, const std::string& form, std::string_view url,
                        std::string_view key) {
  std::string credentials = std::string(s.serviceUser.view()) + ':' + s.servicePassword.str();
  std::string configLine = "user = \"" + CurlConfigEscape(credentials) + "\"";
  // printf is built into sh, so the credentials appear in no argument list.
  std::string line = "printf '%s\\n' ";
  line += ShellQuote(configLine);
  if (!key.empty()) {
    line += ' ';
    line += ShellQuote("header = \"Idempotency-Key: " + CurlConfigEscape(key) + "\"");
  }
  line += " | curl -K - --fail-with-body -sS";
  // The status as the output's last line: the door script keeps a post that
  // was answered with anything but 2xx (curl fails only from 400 on).
  line += " -w '\\n%{http_code}'";
  line +=
      " --connect-timeout \"${QUIPWAL_CONNECT_TIMEOUT:-5}\" --max-time \"${QUIPWAL_MAX_TIME:-15}\"";
  // A private CA for an https service, as the sender's environment names it.
  line += " ${QUIPWAL_CA_FILE:+--cacert \"$QUIPWAL_CA_FILE\"}";
  line += " -X POST -d ";
  line += ShellQuote(form);
  line += ' ';
  line += GlobOff(url);
  line += ShellQuote(url);
  return line + "\nexit\n";
}

}  // namespace

ScriptFlavour ScriptFlavourOf(std::string_view scriptFileName) {
  if (EndsWithNoCase(scriptFileName, ".bat") || EndsWithNoCase(scriptFileName, ".cmd"))
    return ScriptFlavour::Batch;
  return ScriptFlavour::Posix;
}

bool BatchCredentialsWritable(const AppSettings& settings) {
  for (std::string_view v : {settings.serviceUser.view(), settings.servicePassword.view()})
    for (char c : v)
      if (IsBatchUnsafe(c)) return false;
  return true;
}

std::string PercentEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for high bytes too: 0x82
    // becomes "%82".
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string PostFormData(std::string_view text, std::string_view alias, std::string_view bbsName,
                         ListEncoding encoding) {
  // The character set is changed before the encoding, which works on bytes: the byte 0x82 (é) goes
  // out as "%C3%A9" for a UTF-8 list and as "%82" otherwise.
  auto value = [encoding](std::string_view v) {
    return PercentEncode(encoding == ListEncoding::kUtf8 ? Cp437TextToUtf8(v) : std::string(v));
  };
  return "oneliner=" + value(text) + "&alias=" + value(alias) + "&bbsname=" + value(bbsName);
}

std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quoted word, adds an escaped quote and opens it again, as nothing can be
      // escaped inside single quotes.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string CurlConfigEscape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string PostScriptText(const AppSettings& settings, std::string_view text,
                           std::string_view alias, std::string_view url, ListEncoding encoding,
                           std::string_view idempotencyKey) {
  std::string form = PostFormData(text, alias, settings.serviceBbsName.view(), encoding);
  if (ScriptFlavourOf(settings.scriptFileName.view()) == ScriptFlavour::Batch)
    return BatchScript(settings, form, url, idempotencyKey);
  return PosixScript(settings, form, url, idempotencyKey);
}
