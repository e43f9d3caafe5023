/*
 * Hands an EFB address to a browser window in a process of its own and decides what that window
 * shows when a page fails. open_window starts the child and gives its standard input two lines,
 * made by hand_over: the address, then a JSON record of the fallback and language. read_hand_over
 * takes them apart in the child, so the two must change together. EfbNavigation then turns a
 * failed load into error_page's HTML, except for the ignored codes.
 */
#include "acars/panel/efb_window.hpp"

#include <algorithm>
#include <istream>

#include "acars/base/config.hpp"
#include "acars/base/lang.hpp"
#include "acars/common/errors.hpp"
#include "acars/common/json.hpp"
#include "acars/common/text.hpp"
#include "acars/common/url.hpp"
#include "acars/crewcentre/updater.hpp"

namespace acars::panel {

namespace {

// Text and attribute values of the page, quotes included.
std::string efb_page_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// `key` in the table of `lang`, not in the process's language; English without an entry.
std::string efb_page_text(std::string_view lang, std::string_view key) {
  for (const auto& [english, text] : base::texts(lang))
    if (english == key) return std::string(text);
  return std::string(key);
}

bool efb_known_language(std::string_view code) {
  return std::any_of(base::kLanguages.begin(), base::kLanguages.end(),
                     [&](const base::Language& l) { return l.code == code; });
}

// The reach sentence: escaped as a whole, then the host and the code put in as runs of their
// own, so that an address reads left to right inside an Arabic sentence. One pass: an inserted
// value is never scanned again.
std::string efb_reach_sentence(std::string_view lang, std::string_view host,
                               std::string_view code) {
  // Escaping leaves braces alone, so the placeholders are still found afterwards; their values are
  // escaped separately.
  const std::string escaped = efb_page_escape(efb_page_text(lang, kCouldntReach));
  const std::string host_run = "<bdi>" + efb_page_escape(host) + "</bdi>";
  const std::string code_run = "<bdi><code>" + efb_page_escape(code) + "</code></bdi>";
  std::string out;
  for (std::size_t i = 0; i < escaped.size();) {
    if (escaped.compare(i, 6, "{host}") == 0) {
      out += host_run;
      i += 6;
    } else if (escaped.compare(i, 6, "{code}") == 0) {
      out += code_run;
      i += 6;
    } else {
      out += escaped[i++];
    }
  }
  return out;
}

}  // namespace

bool safe_url(std::string_view url) {
  // unsigned matters: as a signed char a UTF-8 byte such as 0xc3 would be negative and fall under
  // 0x20.
  for (const unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return local_or_https(split_url(url));
}

bool opens_in_browser(std::string_view url) {
  const UrlParts parts = split_url(url);
  return parts.ok && !parts.host.empty() && (parts.scheme == "https" || parts.scheme == "http");
}

std::filesystem::path storage_folder() { return base::user_folder() / "efb"; }

// Only the address is essential: a refused one ends the reading, while a missing or bad extra
// leaves its default, the address itself or en.
std::optional<EfbHandOver> read_hand_over(std::istream& in) {
  std::string line;
  std::getline(in, line);
  EfbHandOver out;
  out.address = std::string(strip(line));
  if (!safe_url(out.address)) return std::nullopt;
  out.fallback = out.address;
  out.lang = "en";
  // When the input ends on the first line without a line break, the second getline fails and
  // leaves line untouched; uncleared, the address would be parsed as the extras.
  line.clear();
  std::getline(in, line);
  Json extras;
  try {
    extras = parse_json(line);
  } catch (const BadValue&) {
    return out;
  }
  if (!extras.is_object()) return out;
  if (auto fallback = opt_string(extras, "fallback"); fallback && safe_url(*fallback))
    out.fallback = *fallback;
  if (auto lang = opt_string(extras, "lang"); lang && efb_known_language(*lang)) out.lang = *lang;
  return out;
}

std::optional<std::string> help_address(std::string_view fallback, std::string_view lang) {
  const UrlParts parts = split_url(fallback);
  if (!parts.ok || parts.host.empty()) return std::nullopt;
  // Built from scheme, host and port, so path and query of the fallback fall away. A host with a
  // colon is an IPv6 address and needs square brackets to keep it apart from the port.
  std::string out = parts.scheme + "://";
  out += parts.host.find(':') == std::string::npos ? parts.host : "[" + parts.host + "]";
  if (!parts.port.empty()) out += ":" + parts.port;
  out += "/help/acars-troubleshooting";
  // A language with a section of its own gets it by hl and anchor; the rest go to kHelpSection.
  for (const auto& [code, anchor] : kHelpSections)
    if (code == lang) return out + "?hl=" + std::string(lang) + "#" + percent_encode(anchor);
  return out + "#" + std::string(kHelpSection);
}

std::string error_page(std::string_view retry, std::string_view fallback, std::string_view code,
                       std::string_view lang) {
  // The browser link, the host in the text and the help link go by named, the retry link by retry.
  const std::string_view named = fallback.empty() ? retry : fallback;
  const UrlParts parts = split_url(named);
  const std::string host = parts.ok && !parts.host.empty() ? parts.host : "the crew centre";
  const std::optional<std::string> help = help_address(named, lang);
  const auto text = [&](std::string_view key) { return efb_page_escape(efb_page_text(lang, key)); };

  std::string page;
  // Arabic is the one language laid out from right to left; another such language needs adding
  // here.
  page += "<!DOCTYPE html>\n<html lang=\"" + efb_page_escape(lang) + "\" dir=\"" +
          (lang == "ar" ? "rtl" : "ltr") + "\">\n";
  page += "<head>\n<meta charset=\"utf-8\">\n<title>" + efb_page_escape(kEfbTitle) + "</title>\n";
  page +=
      "<style>\n"
      "html,body{margin:0;height:100%}\n"
      "body{display:flex;align-items:center;justify-content:center;background:#0b1220;"
      "color:#e5e7eb;font:15px/1.5 system-ui,-apple-system,\"Segoe UI\",sans-serif}\n"
      "main{max-width:520px;padding:28px}\n"
      "h1{font-size:22px;margin:0 0 12px}\n"
      "p{margin:0 0 12px}\n"
      ".reach{color:#cbd5e1}\n"
      "code{font-size:13px;color:#fbbf24}\n"
      ".buttons{display:flex;gap:10px;margin:20px 0 16px}\n"
      ".buttons a{padding:9px 16px;border-radius:8px;color:#fff;font-weight:600;"
      "text-decoration:none}\n"
      ".retry{background:#2563eb}\n"
      ".browser{background:transparent;border:1px solid #475569}\n"
      ".help{color:#93c5fd}\n"
      "</style>\n</head>\n<body>\n<main>\n";
  page += "<h1>" + text(kCouldntConnect) + "</h1>\n";
  page += "<p class=\"reach\">" + efb_reach_sentence(lang, host, code) + "</p>\n";
  page += "<p>" + text(kKeepFlying) + "</p>\n";
  // Retry loads in the same window; _blank on the other link makes the page ask for a new window,
  // which the browser process passes to the system browser.
  page += "<div class=\"buttons\"><a class=\"retry\" href=\"" + efb_page_escape(retry) + "\">" +
          text(kTryAgain) + "</a><a class=\"browser\" href=\"" + efb_page_escape(named) +
          "\" target=\"_blank\" rel=\"noopener noreferrer\">" + text(kInBrowser) + "</a></div>\n";
  if (help)
    page += "<a class=\"help\" href=\"" + efb_page_escape(*help) +
            "\" target=\"_blank\" rel=\"noopener noreferrer\">" + text(kWhatToCheck) + "</a>\n";
  page += "</main>\n</body>\n</html>\n";
  return page;
}

// Once a page has loaded, a failure offers the fallback for the retry; before that, the start
// address. Nothing here sets loaded_ back to false, and an ignored code leaves the page as it is.
std::optional<std::string> EfbNavigation::finished(bool ok, std::string_view code) {
  if (ok) {
    loaded_ = true;
    return std::nullopt;
  }
  if (std::find(kIgnoredErrors.begin(), kIgnoredErrors.end(), code) != kIgnoredErrors.end())
    return std::nullopt;
  return error_page(loaded_ ? start_.fallback : start_.address, start_.fallback, code, start_.lang);
}

EfbWindow::EfbWindow(std::filesystem::path program) : program_(std::move(program)) {}

bool EfbWindow::available() const {
  // The embedded browser exists only on Windows and macOS, and neither is built here.
  return false;
}

std::vector<std::string> EfbWindow::command() const {
  // With no program given, the running executable starts itself again, so it must know kEfbFlag.
  // The address is not an argument; it goes over standard input.
  const std::filesystem::path program =
      program_.empty() ? crewcentre::updater::RunningCopy::current().executable : program_;
  return {program.string(), std::string(kEfbFlag)};
}

std::string hand_over(const std::string& link, const std::string& fallback,
                      const std::string& lang) {
  // The format is line by line: a break in link would push its rest into the line of the extras.
  for (const std::string* address : {&link, &fallback})
    if (address->find_first_of("\r\n") != std::string::npos)
      throw BadValue("the EFB address holds a line break");
  Json extras = Json::object();
  extras["fallback"] = fallback.empty() ? link : fallback;
  extras["lang"] = lang;
  return link + "\n" + to_text(extras) + "\n";
}

DetachedChild EfbWindow::open_window(const std::string& link, const std::string& fallback,
                                     const std::string& lang) const {
  DetachedSpec spec;
  spec.argv = command();
  spec.env = crewcentre::updater::detail::clean_env();
  // Throws BadValue for a line break, before any process is started.
  spec.stdin_data = hand_over(link, fallback, lang);
  return start_detached(spec);
}

}  // namespace acars::panel
