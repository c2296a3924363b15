/*
 * Serves the HTTP layer: case-insensitive header and cookie lookups on Request, header setting and
 * JSON or error bodies on Response, HTTP date formatting and parsing, conditional and byte-range
 * answers for files and in-memory bytes, a router, and URL percent coding. file_response and
 * bytes_response both go through conditional_answer, which sets validators, chooses between 304,
 * 416, 206 and 200, and calls back to fill only the chosen slice. Router::match walks routes in
 * the order they were added and stores regex captures on the request.
 */
#include "web/http.h"

#include "util/crypto.h"
#include "util/fs.h"
#include "util/regex.h"
#include "util/text.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace wrenly::web {

// ---- Request ----

std::string Request::query_param(std::string_view name, std::string_view def) const {
  // An absent name gives def, copied into a new string.
  auto it = query.find(std::string(name));
  return it == query.end() ? std::string(def) : it->second;
}

bool Request::has_query(std::string_view name) const { return query.count(std::string(name)) > 0; }

// Linear search with ASCII case-insensitive names; the first matching header wins and a missing
// one gives "".
std::string Request::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (util::iequals_ascii(k, name)) return v;
  return {};
}

bool Request::has_header(std::string_view name) const {
  for (auto& kv : headers)
    if (util::iequals_ascii(kv.first, name)) return true;
  return false;
}

// Every Cookie header is searched in order, each split on ';'; names are compared exactly, case
// included, parts without '=' are skipped, and one pair of surrounding double quotes is removed:
// sid="xyz" gives xyz.
std::string Request::cookie(std::string_view name) const {
  for (auto& [k, v] : headers) {
    if (!util::iequals_ascii(k, "Cookie")) continue;
    for (auto& part : util::split(v, ';')) {
      std::string p = util::trim(part);
      size_t eq = p.find('=');
      if (eq == std::string::npos) continue;
      if (util::trim(p.substr(0, eq)) == name) {
        std::string val = util::trim(p.substr(eq + 1));
        if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
        return val;
      }
    }
  }
  return {};
}

const Json& Request::json() const {
  // Parsed on the first call and reused afterwards, so later changes to body are not seen.
  if (!json_) json_ = util::parse_lenient_object(body);
  return *json_;
}

// ---- Response ----

void Response::set_header(std::string name, std::string value) {
  // A header already present under any case keeps its place and first spelling and takes the new
  // value; otherwise it is appended.
  for (auto& kv : headers) {
    if (util::iequals_ascii(kv.first, name)) {
      kv.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (util::iequals_ascii(k, name)) return v;
  return {};
}

Response json_response(const Json& body, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = util::dump(body);
  return r;
}

Response ok_response(const Json& extra) {
  Json j = Json::object();
  j["ok"] = true;
  // Keys of extra overwrite, so an "ok" in extra replaces true; an extra that is not an object is
  // ignored.
  if (extra.is_object())
    for (auto& [k, v] : extra.items()) j[k] = v;
  return json_response(j);
}

Response error_response(int status, std::string_view error) {
  return json_response(Json{{"ok", false}, {"error", std::string(error)}}, status);
}

Response error_page(int status) {
  Response r;
  r.status = status;
  // The body stays empty; only the status, the server_error_page flag and the content type are
  // set.
  r.server_error_page = true;
  r.content_type = "text/html";
  return r;
}

// ---- dates ----

namespace {
const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Counts days from 1970-01-01 with years starting in March, so the leap day comes last; 1970-01-01
// gives 0.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
}  // namespace

std::string http_date(double epoch) {
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[64];
  // Fractions of a second are dropped by the cast; epoch 0 gives "Thu, 01 Jan 1970 00:00:00 GMT",
  // and tm_wday counting from Sunday matches kDays.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool parse_http_date(std::string_view text, double& epoch) {
  char wd[8], mon[8];
  int d, y, h, mi, s;
  std::string t(text);
  // The weekday is read but not checked; the month name must match kMonths exactly, case included.
  if (std::sscanf(t.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", wd, &d, mon, &y, &h, &mi, &s) != 7) return false;
  int m = -1;
  for (int k = 0; k < 12; ++k)
    if (std::string(mon) == kMonths[k]) m = k + 1;
  if (m < 0 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  epoch = static_cast<double>(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 +
                              h * 3600 + mi * 60 + s);
  return true;
}

// ---- file answers ----

namespace {

bool etag_matches(std::string_view header_value, const std::string& etag) {
  // Each comma-separated tag is compared after dropping a W/ prefix, so weak and strong tags match
  // alike; "*" matches anything.
  for (auto& part : util::split(header_value, ',')) {
    std::string p = util::trim(part);
    if (p == "*") return true;
    if (p.rfind("W/", 0) == 0) p = p.substr(2);
    if (p == etag) return true;
  }
  return false;
}

// Inclusive bounds; present without satisfiable leads to a 416 answer, and not present to the
// whole file.
struct ByteRange {
  bool present = false;       // a single byte range was asked for
  bool satisfiable = false;
  uint64_t start = 0, end = 0;  // inclusive
};

ByteRange parse_single_range(std::string_view header, uint64_t size) {
  ByteRange r;
  std::string h = util::trim(header);
  if (!util::starts_with_icase(h, "bytes=")) return r;
  std::string spec = util::trim(h.substr(6));
  if (spec.find(',') != std::string::npos) return r;  // several ranges: answer the whole file
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return r;
  std::string a = util::trim(spec.substr(0, dash)), b = util::trim(spec.substr(dash + 1));
  int64_t x = 0, y = 0;
  // present is set before the numbers are checked, but malformed numbers return a fresh ByteRange,
  // so such a request falls back to the whole file.
  r.present = true;
  if (a.empty()) {
    if (!util::parse_int64(b, y) || y < 0) return ByteRange{};
    // Suffix form "-N": for size 1000, "-500" gives 500..999 and "-5000" the whole file; "-0" or
    // an empty file is present but unsatisfiable.
    if (y == 0 || size == 0) return r;
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(y), size);
    r.start = size - n;
    r.end = size - 1;
    r.satisfiable = true;
    return r;
  }
  if (!util::parse_int64(a, x) || x < 0) return ByteRange{};
  if (!b.empty() && (!util::parse_int64(b, y) || y < x)) return ByteRange{};
  // For 1000 bytes, "100-" gives 100..999, "100-5000" is clamped to 100..999, and "1000-" starts
  // past the end and is unsatisfiable.
  if (static_cast<uint64_t>(x) >= size) return r;
  r.start = static_cast<uint64_t>(x);
  r.end = b.empty() ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(y), size - 1);
  r.satisfiable = true;
  return r;
}

// Applies validators and ranges; body_setter fills the chosen slice.
template <class SetBody>
Response conditional_answer(const Request& req, uint64_t size, double mtime, const std::string& etag,
                            std::string_view content_type, std::string_view cache_control, SetBody set_body) {
  Response r;
  r.content_type = std::string(content_type);
  // Validators and Accept-Ranges go on every answer built from r, the 304 included; the 416 answer
  // below is built fresh without them.
  r.set_header("ETag", etag);
  if (mtime > 0) r.set_header("Last-Modified", http_date(mtime));
  if (!cache_control.empty()) r.set_header("Cache-Control", std::string(cache_control));
  r.set_header("Accept-Ranges", "bytes");

  std::string inm = req.header("If-None-Match");
  bool not_modified = false;
  // If-None-Match takes precedence; If-Modified-Since counts only without it and only when an
  // mtime is known, compared on whole seconds because HTTP dates carry no fraction.
  if (!inm.empty()) {
    not_modified = etag_matches(inm, etag);
  } else if (mtime > 0) {
    std::string ims = req.header("If-Modified-Since");
    double since = 0;
    if (!ims.empty() && parse_http_date(ims, since)) not_modified = static_cast<double>(static_cast<long long>(mtime)) <= since;
  }
  // A validator match on any other method falls through to a normal answer.
  if (not_modified && (req.method == "GET" || req.method == "HEAD")) {
    r.status = 304;
    return r;
  }

  std::string range_header = req.header("Range");
  if (!range_header.empty()) {
    bool use_range = true;
    std::string if_range = req.header("If-Range");
    if (!if_range.empty()) {
      double d = 0;
      // An If-Range starting with a quote or W/ is an entity tag that must equal etag exactly;
      // anything else is read as a date no older than the whole-second mtime, and a failed
      // If-Range sends the full file with 200.
      if (if_range.front() == '"' || if_range.rfind("W/", 0) == 0)
        use_range = if_range == etag;
      else
        use_range = parse_http_date(if_range, d) && mtime > 0 && static_cast<double>(static_cast<long long>(mtime)) <= d;
    }
    ByteRange br = use_range ? parse_single_range(range_header, size) : ByteRange{};
    if (br.present && !br.satisfiable) {
      Response e = error_page(416);
      e.set_header("Content-Range", "bytes */" + std::to_string(size));
      return e;
    }
    if (br.present) {
      r.status = 206;
      r.set_header("Content-Range",
                   "bytes " + std::to_string(br.start) + "-" + std::to_string(br.end) + "/" + std::to_string(size));
      // Length from inclusive bounds: 500..999 sends 500 bytes.
      set_body(r, br.start, br.end - br.start + 1);
      return r;
    }
  }
  r.status = 200;
  set_body(r, 0, size);
  return r;
}

}  // namespace

Response file_response(const Request& req, const std::string& path, std::string_view content_type,
                       std::string_view cache_control) {
  return file_response(req, platform::open_for_reading(path), path, content_type, cache_control);
}

Response file_response(const Request& req, std::shared_ptr<const platform::OpenedFile> file, std::string path,
                       std::string_view content_type, std::string_view cache_control) {
  // A null file answers 404.
  if (!file) return error_page(404);
  char tag[64];
  auto mtime_ns = static_cast<unsigned long long>(file->mtime() * 1e9);
  // Hex size and hex mtime in nanoseconds: 255 bytes at mtime 1.5 give "ff-59682f00" in quotes, so
  // any change of size or timestamp changes the tag.
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(file->size()), mtime_ns);
  return conditional_answer(req, file->size(), file->mtime(), tag, content_type, cache_control,
                            [&](Response& r, uint64_t off, uint64_t len) {
                              r.file = FileBody{path, file, off, len};
                            });
}

Response bytes_response(const Request& req, std::string data, std::string_view content_type,
                        std::string_view cache_control, double last_modified) {
  // The tag is the first 16 hex digits of the SHA-1 of the bytes, so equal content gives equal
  // tags; a last_modified of 0 or less omits Last-Modified and all date checks.
  std::string etag = "\"" + util::sha1_hex(data).substr(0, 16) + "\"";
  return conditional_answer(req, data.size(), last_modified, etag, content_type, cache_control,
                            [&](Response& r, uint64_t off, uint64_t len) { r.body = data.substr(off, len); });
}

std::string guess_content_type(std::string_view path) {
  // The extension is lowercased before lookup, so ".MP3" gives audio/mpeg; unknown or missing
  // extensions fall back to application/octet-stream.
  std::string ext = util::to_lower_ascii(util::extension(path));
  static const std::pair<const char*, const char*> kTypes[] = {
      {".mp3", "audio/mpeg"},  {".wav", "audio/wav"},       {".ogg", "audio/ogg"},  {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},   {".aiff", "audio/aiff"},     {".aif", "audio/aiff"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},     {".webp", "image/webp"}, {".gif", "image/gif"},
      {".svg", "image/svg+xml"}, {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"}, {".csv", "text/csv; charset=utf-8"}, {".zip", "application/zip"},
      {".mid", "audio/midi"},  {".midi", "audio/midi"},     {".pdf", "application/pdf"},
      {".html", "text/html; charset=utf-8"}, {".js", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}};
  for (auto& [e, t] : kTypes)
    if (ext == e) return t;
  return "application/octet-stream";
}

// ---- Router ----

void Router::add(std::string method, std::string pattern, Handler handler) {
  // Routes keep the order they were added in, and match takes the first one that fits.
  routes_.push_back(Route{std::move(method), std::move(pattern), std::move(handler)});
}

const Route* Router::match(Request& req, bool* path_known) const {
  if (path_known) *path_known = false;
  for (const Route& r : routes_) {
    bool hit = false;
    std::vector<std::string> caps;
    // A pattern without '(' is a literal path; any '(' makes it a regex that must match the whole
    // path, its groups from 1 up becoming req.captures.
    if (r.pattern.find('(') == std::string::npos) {
      hit = r.pattern == req.path;
    } else {
      // Patterns are compiled once per route and kept for the life of the process.
      static std::mutex mu;
      static std::map<std::string, std::shared_ptr<util::Regex>>* cache =
          new std::map<std::string, std::shared_ptr<util::Regex>>;
      std::shared_ptr<util::Regex> re;
      {
        std::lock_guard<std::mutex> l(mu);
        // operator[] inserts an empty slot the first time a pattern is seen; it is filled under
        // the lock, so each pattern compiles once even across threads.
        auto& slot = (*cache)[r.pattern];
        if (!slot) slot = std::make_shared<util::Regex>(r.pattern, util::Regex::kAnchoredWhole);
        re = slot;
      }
      util::RegexMatch m = re->find(req.path);
      hit = m.matched;
      if (hit)
        for (size_t k = 1; k < m.groups.size(); ++k) caps.push_back(m.group(req.path, k));
    }
    if (!hit) continue;
    // A GET route also answers HEAD. When the path fits but the method does not, path_known is set
    // so the caller can tell this from an unknown path, and later routes are still tried.
    if (r.method == req.method || (req.method == "HEAD" && r.method == "GET")) {
      req.captures = std::move(caps);
      return &r;
    }
    if (path_known) *path_known = true;
  }
  return nullptr;
}

// ---- URL coding ----

std::string url_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after '%': "%zz" or a cut-off "%4" is copied as it is, and '+' stays
    // '+'; "a%20b" gives "a b".
    if (s[i] == '%' && i + 2 < s.size()) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string url_encode(std::string_view s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Unreserved characters and '/' stay as they are; every other byte becomes %XX in upper case,
    // so "a b" gives "a%20b" and the two UTF-8 bytes of "é" give "%C3%A9".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += d[c >> 4];
      out += d[c & 15];
    }
  }
  return out;
}

}  // namespace wrenly::web
