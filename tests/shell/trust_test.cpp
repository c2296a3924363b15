// What the local service lets in: the host and origin of a request, its token, hostile bodies,
// stalled connections, and files swapped under a media request.
#include "shell/request_pool.h"
#include "shell/shell.h"

#include "support/test_app.h"
#include "util/fs.h"
#include "util/json.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace wrenly {
namespace {

using test::TestApp;
using test::TestServer;
using util::Json;

// kOwnOrigin is the exact origin that a cookie-carried POST must send to pass.
constexpr int kPort = TestApp::kPort;
const std::string kOwnOrigin = "http://127.0.0.1:" + std::to_string(kPort);

// An empty host sends no Host header, and an empty origin sends no Origin header. carrier picks
// where build puts the token.
struct TrustCase {
  const char* what;
  const char* method;
  const char* path;
  std::string host;
  std::string origin;  // "" for none
  enum Carrier { None, Cookie, Header, Query } carrier;
  int status;
};

web::Request build(const TrustCase& c) {
  web::Request r;
  r.method = c.method;
  r.path = c.path;
  r.local_port = kPort;
  if (!c.host.empty()) r.headers.emplace_back("Host", c.host);
  if (!c.origin.empty()) r.headers.emplace_back("Origin", c.origin);
  const std::string& token = TestApp::token();
  switch (c.carrier) {
    case TrustCase::Cookie: r.headers.emplace_back("Cookie", "wrenly_token=" + token); break;
    case TrustCase::Header: r.headers.emplace_back("X-Wrenly-Token", token); break;
    case TrustCase::Query: r.query.emplace("t", token); break;
    case TrustCase::None: break;
  }
  // A POST gets a small valid JSON body so the onboarding route can answer 200 once trust passes.
  if (r.method == "POST") r.body = R"({"crumbs_hints_seen": true})";
  return r;
}

TEST(Trust, HostOriginAndTokenDecideWhoGetsIn) {
  TestApp app;
  const std::string ours = "127.0.0.1:" + std::to_string(kPort);
  const std::string other_port = "http://127.0.0.1:" + std::to_string(kPort + 1);
  const TrustCase cases[] = {
      // A rebound name reaches 127.0.0.1 but names another host: refused before anything, the page too.
      {"rebound page", "GET", "/", "evil.example:" + std::to_string(kPort), "", TrustCase::None, 421},
      {"rebound api with cookie", "GET", "/api/config", "evil.example:" + std::to_string(kPort), "", TrustCase::Cookie, 421},
      {"rebound post with header", "POST", "/api/onboarding", "evil.example", "", TrustCase::Header, 421},
      {"other port in host", "GET", "/", "127.0.0.1:" + std::to_string(kPort + 1), "", TrustCase::None, 421},
      {"no port in host", "GET", "/", "127.0.0.1", "", TrustCase::None, 421},
      {"no host", "GET", "/", "", "", TrustCase::None, 421},
      {"suffix trick", "GET", "/", "x127.0.0.1:" + std::to_string(kPort), "", TrustCase::None, 421},
      {"page by address", "GET", "/", ours, "", TrustCase::None, 200},
      {"page by name", "GET", "/", "LocalHost:" + std::to_string(kPort), "", TrustCase::None, 200},
      // Reading takes the token from any carrier.
      {"read with cookie, foreign origin", "GET", "/api/config", ours, "http://evil.example", TrustCase::Cookie, 200},
      {"read with query", "GET", "/api/config", ours, "", TrustCase::Query, 200},
      {"read without token", "GET", "/api/config", ours, "", TrustCase::None, 401},
      // A change needs the header or query form, or the cookie from our own origin.
      {"post with cookie alone", "POST", "/api/onboarding", ours, "", TrustCase::Cookie, 403},
      {"post with cookie from another port", "POST", "/api/onboarding", ours, other_port, TrustCase::Cookie, 403},
      {"post with cookie from null origin", "POST", "/api/onboarding", ours, "null", TrustCase::Cookie, 403},
      {"post with cookie from our origin", "POST", "/api/onboarding", ours, kOwnOrigin, TrustCase::Cookie, 200},
      {"post with header", "POST", "/api/onboarding", ours, "", TrustCase::Header, 200},
      {"post with header, foreign origin", "POST", "/api/onboarding", ours, other_port, TrustCase::Header, 200},
      {"post with query", "POST", "/api/onboarding", ours, "", TrustCase::Query, 200},
      {"post without token", "POST", "/api/onboarding", ours, kOwnOrigin, TrustCase::None, 401},
  };
  for (const auto& c : cases) {
    web::Request r = build(c);
    web::Response res = shell::handle_request(r);
    EXPECT_EQ(res.status, c.status) << c.what;
    // No refused answer carries Set-Cookie, and every 403 uses the same JSON body.
    if (c.status != 200) {
      EXPECT_EQ(res.header("Set-Cookie"), "") << c.what;
    }
    if (c.status == 403) {
      EXPECT_EQ(TestApp::json(res), Json({{"ok", false}, {"error", "Cross-site request refused"}})) << c.what;
    }
  }
}

TEST(Trust, RebindingIsRefusedOverTheSocket) {
  TestApp app;
  TestServer server;
  httplib::Client cli("127.0.0.1", server.port());
  // The token is valid, but the foreign Host alone gets 421 with no file content. The following
  // page request shows the server keeps serving.
  auto rebound = cli.Get("/api/image?path=/etc/passwd&t=" + TestApp::token(), {{"Host", "evil.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 421);
  EXPECT_EQ(rebound->body.find("root:"), std::string::npos);
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// A document nested n deep inside the member `field`.
std::string nested_body(const std::string& field, size_t depth) {
  // For example, nested_body("id", 2) is {"id": [[]]}; a depth of 100000 makes about 200 KB.
  return "{\"" + field + "\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Every route answers 400 with the same message, whichever field holds the nesting.
// MAX_BODY_NESTING - 1 arrays inside the outer object stays within the limit. A thousand '['
// inside a string adds nothing.
TEST(Trust, DeeplyNestedBodiesAreRefusedOnEveryRoute) {
  TestApp app;
  const std::pair<const char*, const char*> targets[] = {
      {"/api/update", "id"},           {"/api/update", "notes"},        {"/api/update", "tags"},
      {"/api/update", "linked_audio"}, {"/api/update", "version_ab_order"}, {"/api/update_batch", "updates"},
      {"/api/rename_assets", "id"},    {"/api/move_project", "id"},     {"/api/duplicate_project_version", "id"},
      {"/api/link_audio", "id"},       {"/api/config", "beats_root"},   {"/api/onboarding", "crumbs_hints_seen"},
  };
  for (const auto& [route, field] : targets) {
    auto res = app.post_raw(route, nested_body(field, 100000));  // about 200 KB
    EXPECT_EQ(res.status, 400) << route << " " << field;
    EXPECT_EQ(TestApp::json(res)["error"], "Request body is nested too deeply.") << route << " " << field;
  }
  // Nesting within the limit is an ordinary body; brackets inside strings do not count.
  EXPECT_EQ(app.post_raw("/api/onboarding", nested_body("unused", util::MAX_BODY_NESTING - 1)).status, 200);
  EXPECT_EQ(app.post_raw("/api/onboarding", "{\"unused\": \"" + std::string(1000, '[') + "\"}").status, 200);
}

// The function returns true once the depth goes above the limit: "{}" reaches 1, which is not over
// 1, while {"a": []} reaches 2. Stray closers do not push the count below zero, so "]]]][[" still
// reaches 2. Text without brackets never exceeds, even at limit 0.
TEST(Trust, NestingDepthIsMeasuredOutsideStrings) {
  const struct {
    const char* text;
    size_t limit;
    bool exceeds;
  } cases[] = {
      {"{}", 1, false},
      {"{\"a\": []}", 1, true},
      {"[[]]", 2, false},
      {"[[[]]]", 2, true},
      {"{\"a\": \"[[[[\"}", 1, false},
      {"{\"a\": \"\\\"[[[[\"}", 1, false},  // an escaped quote does not end the string
      {"]]]][[", 1, true},                  // stray closers do not buy depth
      {"not json at all", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::json_nesting_exceeds(c.text, c.limit), c.exceeds) << c.text;
}

// A connection that does nothing, or trickles a request in a byte at a time.
int open_connection(int port) {
  // Returns -1 if connect fails. A raw socket lets the test decide exactly which bytes are sent,
  // and when.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sixteen connections hold the server without finishing a request. Nine clients, each with 10 s
// time-outs, must still be answered, so the server has to serve beyond the stalled connections.
TEST(Trust, StalledConnectionsDoNotStarveThePage) {
  TestApp app;
  TestServer server;
  // Eight connections trickle a header that never ends, a byte at a time, faster than any read
  // time-out; eight more say nothing at all.
  std::vector<int> slow, idle;
  for (int i = 0; i < 8; ++i) slow.push_back(open_connection(server.port()));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string start = "GET / HTTP/1.1\r\nX-Padding: ";
    for (size_t i = 0; !stop; ++i) {
      // Every 100 ms, each slow socket gets the next byte of the start line, then 'a' padding
      // forever, so the header never ends. MSG_NOSIGNAL keeps a closed socket from raising
      // SIGPIPE.
      for (int fd : slow) (void)!send(fd, i < start.size() ? &start[i] : "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The 300 ms wait lets the slow connections start sending before the idle ones open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 8; ++i) idle.push_back(open_connection(server.port()));

  // A fixed handful of threads would keep these waiting for as long as the others stall.
  auto ask = [&](httplib::Client& cli) {
    cli.set_connection_timeout(10);
    cli.set_read_timeout(10);
    return cli.Get("/api/config", {{"X-Wrenly-Token", TestApp::token()}});
  };
  // The clients stay alive, so their kept-alive connections remain open alongside the stalled ones
  // when the last request is made.
  std::vector<std::unique_ptr<httplib::Client>> kept;  // kept alive after their request
  for (int i = 0; i < 8; ++i) {
    kept.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
    kept.back()->set_keep_alive(true);
    auto res = ask(*kept.back());
    ASSERT_TRUE(res) << "request " << i << " was not answered while 16 connections stalled";
    EXPECT_EQ(res->status, 200);
  }
  httplib::Client cli("127.0.0.1", server.port());
  auto res = ask(cli);
  ASSERT_TRUE(res) << "a request was not answered beside 16 stalled and 8 idle kept-alive connections";
  EXPECT_EQ(res->status, 200);
  stop = true;
  trickle.join();
  for (int fd : idle) close(fd);
  for (int fd : slow) close(fd);
}

TEST(RequestPool, GrowsWhileBusyUpToItsCeilingAndShrinksWhenIdle) {
  // Constructed with 2, 4 and 50 ms. Six jobs block until release: at most 4 run at once, and
  // after the jobs finish the thread count returns to 2.
  shell::RequestPool pool(2, 4, std::chrono::milliseconds(50));
  std::atomic<int> running{0}, peak{0}, done{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 6; ++i)
    pool.enqueue([&] {
      int now = ++running;
      // Raises peak to now only if now is larger; on failure compare_exchange_weak reloads p, and
      // the loop retries until peak is at least now.
      for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
      }
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --running;
      ++done;
    });
  // Polls for up to about 1 s (500 × 2 ms) for the pool to reach four running jobs.
  for (int i = 0; i < 500 && running < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(running, 4);  // the ceiling; two jobs wait their turn
  release = true;
  for (int i = 0; i < 500 && done < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(done, 6);
  EXPECT_EQ(peak, 4);
  for (int i = 0; i < 500 && pool.threads() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(pool.threads(), 2u);
  pool.shutdown();
  // After shutdown no threads remain.
  EXPECT_EQ(pool.threads(), 0u);
}

// The swapper alternates two kinds of file at song.wav: a hard link to the library master and a
// symbolic link to the outside secret. Each request therefore meets one or the other. The test
// passes only if some requests are served and no served bytes contain SECRET.
TEST(Trust, AFileSwappedForALinkIsNeverServed) {
  test::TempDir root;
  std::string lib = root.mkdir("library");
  std::string secret = root.write("outside/secret.wav", "SECRET-BYTES-OUTSIDE-THE-LIBRARY");
  std::string master = root.write("library/.master.wav", "RIFF-inside-the-library");
  std::string song = util::path_join(lib, "song.wav");
  TestApp app(Json{{"beats_root", lib}});
  root.write("library/song.wav", "RIFF-inside-the-library");

  // The swapper puts the library file and a link to the outside file in turn at the same name.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string tmp = util::path_join(lib, ".swap");
    for (bool to_link = true; !stop; to_link = !to_link) {
      // The old .swap is removed first because symlink and link fail when the name exists. A
      // failed create skips the rename.
      std::remove(tmp.c_str());
      if (to_link ? symlink(secret.c_str(), tmp.c_str()) : link(master.c_str(), tmp.c_str())) continue;
      std::rename(tmp.c_str(), song.c_str());
    }
  });
  int served = 0, refused = 0, leaked = 0;
  const std::string url = "/api/audio?path=" + web::url_encode(song);
  for (int i = 0; i < 3000; ++i) {
    web::Response res = app.get(url);
    if (res.status != 200) {
      ++refused;
      continue;
    }
    ++served;
    ASSERT_TRUE(res.file && res.file->opened);
    std::string bytes(res.file->length, '\0');
    // Reads length bytes at offset from the handle the server itself opened, so the check covers
    // what would actually be sent.
    res.file->opened->read_at(res.file->offset, bytes.data(), bytes.size());
    leaked += bytes.find("SECRET") != std::string::npos;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << served << " served, " << refused << " refused";
  EXPECT_GT(served, 0);
}

}  // namespace
}  // namespace wrenly
