// qvr-exporter: a multi-target Prometheus exporter for encoder chassis. Prometheus scrapes
// /probe?target=IP[:PORT] for each chassis (found through /sd); /metrics is the exporter's own.
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "families.h"
#include "probe.h"
#include "qvr/settings.h"
#include "qvr/version.h"
#include "targets.h"
#include "web_config.h"

namespace {

// The text --help prints. Its defaults are the ones Flags and ProbeLimits start with, so a change
// to either has to be repeated here.
constexpr const char* kUsage =
    "Usage: qvr-exporter [flags]\n"
    "  --web.listen-address=HOST:PORT  where to serve /probe, /sd, /metrics and / (default :9752)\n"
    "  --web.config.file=PATH          TLS and basic auth, as the Prometheus exporter toolkit's file:\n"
    "                                  tls_server_config: {cert_file, key_file};\n"
    "                                  basic_auth_users: {NAME: BCRYPT-HASH}\n"
    "  --web.telemetry-path=PATH       where the exporter's own series are (default /metrics)\n"
    "  --probe.timeout=DURATION        longest a probe takes, whatever the chassis does (default 8s,\n"
    "                                  below Prometheus' 10s scrape timeout)\n"
    "  --probe.exclusive-wait=DURATION how long a probe waits while another client holds the chassis\n"
    "                                  before it answers qvr_busy 1 (default 1s)\n"
    "  --probe.max-concurrent=N        probes that run at once; more wait for a turn (default 64;\n"
    "                                  probes of one target share the one in flight)\n"
    "  --config.refresh-interval=DURATION\n"
    "                                  how often a probe reads a chassis's configuration (output modes,\n"
    "                                  bitrates, streaming records) as well as its lamps and inputs; at\n"
    "                                  the next probe too once a lamp or an input changed (default 5m)\n"
    "  --sd.refresh-interval=DURATION  at most one multicast discovery this often for /sd (default 10s)\n"
    "  --sd.state-file=PATH            where /sd keeps the chassis it has found across restarts (default\n"
    "                                  $STATE_DIRECTORY/targets.json under systemd, else\n"
    "                                  $XDG_STATE_HOME/qvr/exporter-targets.json; empty: in memory)\n"
    "  --sd.forget-after=DURATION      a chassis silent this long leaves /sd (default 7d)\n"
    "  --probe.allowed-targets=CIDR,...\n"
    "                                  the networks a probe may ask (default: the private and loopback\n"
    "                                  ones, 10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,127.0.0.0/8,\n"
    "                                  169.254.0.0/16); a broadcast or multicast address never\n"
    "  --log.level=debug|info|warn|error  debug logs every probe (default info: probes that fail)\n"
    "  --log.format=logfmt|json        (default logfmt)\n"
    "  --version, --help\n"
    "Durations: 500ms, 8s, 1m, 12h, 7d, or seconds.\n"
    "A chassis is forgotten by hand from the exporter's own host:\n"
    "  curl --data '' 'http://127.0.0.1:9752/sd/forget?target=IP:PORT'\n";

// The exporter's log: one line a record on standard error, logfmt or JSON, at or above a level.
class Logger {
 public:
  // The order matters: enabled() compares levels numerically, and kNames and the --log.level
  // parser both index by this order.
  enum Level { Debug, Info, Warn, Error };
  using Fields = std::vector<std::pair<std::string, std::string>>;
  void configure(Level least, bool json) {
    least_ = least;
    json_ = json;
  }
  // A record is written when its level is at or above the configured one; e.g. at Info, Debug
  // probe lines are dropped and failed probes (Warn) are kept.
  bool enabled(Level level) const { return level >= least_; }
  // const and writing one whole line per fprintf call, so the many HTTP worker threads can share
  // one Logger once configure has run at start-up.
  void operator()(Level level, const std::string& message, const Fields& fields = {}) const {
    if (!enabled(level)) return;
    static constexpr const char* kNames[] = {"debug", "info", "warn", "error"};
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r, unlike gmtime, fills a caller-owned struct, so concurrent records do not share a
    // buffer; the timestamp is UTC to the second with a Z suffix.
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line;
    if (json_) {
      nlohmann::ordered_json j = {{"ts", when}, {"level", kNames[level]}, {"msg", message}};
      for (const auto& [key, value] : fields) j[key] = value;
      // With the replace error handler, invalid UTF-8 in a message or field (for example a
      // chassis's own text) is replaced instead of making dump throw.
      line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      // logfmt: key=value pairs after ts, level and msg, in the order the caller gave the fields.
      line = std::string("ts=") + when + " level=" + kNames[level] + " msg=" + quoted(message);
      for (const auto& [key, value] : fields) line += " " + key + "=" + quoted(value);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }

 private:
  // A logfmt value: bare when it is one word, else in quotes with its quotes escaped.
  static std::string quoted(const std::string& value) {
    // An empty value is quoted too, so it shows as key="" instead of a bare key=.
    if (!value.empty() && value.find_first_of(" \"=\\") == std::string::npos) return value;
    std::string q = "\"";
    // Only quotes and backslashes are escaped; e.g. say "hi" becomes "say \"hi\"".
    for (const char c : value) q += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return q + "\"";
  }
  Level least_ = Info;
  bool json_ = false;
};

// Flag and configuration errors end the process at once with status 1, before anything is served.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "qvr-exporter: %s\n", why.c_str());
  std::exit(1);
}

// "500ms", "8s", "1m", "12h", "7d", or whole seconds; at most longest.
std::chrono::milliseconds duration(const std::string& flag, const std::string& text,
                                   std::chrono::milliseconds longest = std::chrono::hours(1)) {
  struct Unit {
    const char* suffix;
    long ms;
  };
  // The suffixes are tried in this order, so "500ms" is taken as milliseconds before the plain "s"
  // is tried, and the empty suffix, which matches any text, comes last and means seconds.
  for (const Unit u : {Unit{"ms", 1}, Unit{"s", 1000}, Unit{"m", 60000}, Unit{"h", 3600000}, Unit{"d", 86400000},
                       Unit{"", 1000}}) {
    const std::string suffix = u.suffix;
    // Skips a suffix that does not end the text, or that would leave no number in front of it.
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::optional<long> n = qvr::parseWholeNumber(text.substr(0, text.size() - suffix.size()));
    // The limit is compared in the unit's own terms, so n * u.ms cannot overflow; e.g. "8s" gives
    // 8 <= 3600000 / 1000 and returns 8000 ms, while "2h" against the default one-hour limit
    // fails.
    if (n && *n > 0 && *n <= longest.count() / u.ms) return std::chrono::milliseconds(*n * u.ms);
    // The first suffix that matches decides: a bad number there is an error and is not retried as
    // another unit.
    break;
  }
  fail(flag + " \"" + text + "\": expected a duration such as 500ms, 8s or 1m, at most " +
       std::to_string(longest.count() / 1000) + " s");
}

// Where /sd keeps its list unless told: the service's state folder under systemd, else the
// user's.
std::string defaultStateFile() {
  // systemd sets STATE_DIRECTORY for a service with a StateDirectory; it takes precedence over the
  // user's folders.
  if (const char* d = std::getenv("STATE_DIRECTORY"); d != nullptr && *d != '\0') return std::string(d) + "/targets.json";
  std::string base;
  // Only absolute paths are used, as the XDG spec asks for XDG_STATE_HOME; a relative value falls
  // through to HOME.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/') {
    base = x;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    // With neither variable usable, the result is empty, which the usage text documents as keeping
    // /sd in memory.
    return "";
  }
  return base + "/qvr/exporter-targets.json";
}

// "10.0.0.0/8,127.0.0.0/8": each network as its address and mask, host order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> allowedNetworks(const std::string& flag, const std::string& text) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> networks;
  std::size_t at = 0;
  // The `<=` makes the last item (after the final comma, or the whole text when it has no comma)
  // be parsed too.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const auto slash = item.find('/');
    const std::optional<qvr::Ipv4> address = qvr::parseIpv4(item.substr(0, slash));
    const std::optional<long> bits =
        slash == std::string::npos ? std::optional<long>(32) : qvr::parseWholeNumber(item.substr(slash + 1));
    if (!address || !bits || *bits < 0 || *bits > 32) fail(flag + " \"" + item + "\": expected a network such as 10.0.0.0/8");
    // /0 is handled apart because shifting a 32-bit value by 32 is undefined; e.g. /12 gives
    // 0xFFF00000.
    const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
    const auto& b = address->bytes;
    const std::uint32_t a = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    networks.emplace_back(a & mask, mask);
    at = comma + 1;
  }
  return networks;
}

// Whether a probe may ask ip: within an allowed network, and neither the broadcast address
// nor a multicast one (no chassis answers a probe there; every device on the segment would
// get its exchanges).
bool probeAllowed(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& allowed, const std::string& ip) {
  const std::optional<qvr::Ipv4> address = qvr::parseIpv4(ip);
  if (!address) return false;
  const auto& b = address->bytes;
  const std::uint32_t a = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  if (a == 0xFFFFFFFFu || (a >> 28) == 0xE) return false;
  for (const auto& [network, mask] : allowed) {
    if ((a & mask) == network) return true;
  }
  return false;
}

struct Flags {
  std::string host = "0.0.0.0";
  int port = 9752;
  exporter::ProbeLimits limits;
  int maxConcurrent = 64;
  std::chrono::milliseconds sdRefresh{10000};
  // Computed from the environment when Flags is built, before the flags are read; --sd.state-file
  // replaces it, and an explicit empty value keeps /sd in memory.
  std::string stateFile = defaultStateFile();
  std::chrono::seconds forgetAfter{7 * 24 * 3600};
  std::chrono::milliseconds configRefresh{std::chrono::minutes(5)};
  std::string webConfig;
  std::string telemetryPath = "/metrics";
  Logger::Level logLevel = Logger::Info;
  bool logJson = false;
  // The default networks go through the same parser as the flag, so both are held in one form.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> allowed = allowedNetworks(
      "--probe.allowed-targets", "10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,127.0.0.0/8,169.254.0.0/16");
};

Flags parseFlags(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    // --help and --version are handled first and take no value.
    std::string arg = argv[i], value;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("qvr-exporter %s\n", qvr::kLibraryVersion);
      std::exit(0);
    }
    // A value is accepted as --flag=value or as the next argument; a trailing flag with no value
    // is an error.
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      fail(arg + ": expected a value (see --help)");
    }
    if (arg == "--web.listen-address") {
      // rfind takes the last colon, so the port is what follows it; with ":9752" the colon is at 0
      // and the host stays 0.0.0.0.
      const auto colon = value.rfind(':');
      const std::optional<long> port =
          colon == std::string::npos ? std::nullopt : qvr::parseWholeNumber(value.substr(colon + 1));
      if (!port || *port < 1 || *port > 65535) fail(arg + " \"" + value + "\": expected HOST:PORT or :PORT");
      f.port = static_cast<int>(*port);
      if (colon > 0) f.host = value.substr(0, colon);
    } else if (arg == "--probe.timeout") {
      f.limits.timeout = duration(arg, value);
    } else if (arg == "--probe.exclusive-wait") {
      f.limits.exclusiveWait = duration(arg, value);
    } else if (arg == "--probe.max-concurrent") {
      const std::optional<long> n = qvr::parseWholeNumber(value);
      if (!n || *n < 1 || *n > 1024) fail(arg + " \"" + value + "\": expected 1-1024");
      f.maxConcurrent = static_cast<int>(*n);
    } else if (arg == "--sd.refresh-interval") {
      f.sdRefresh = duration(arg, value);
    } else if (arg == "--config.refresh-interval") {
      f.configRefresh = duration(arg, value, std::chrono::hours(24));
    } else if (arg == "--sd.state-file") {
      f.stateFile = value;
    } else if (arg == "--sd.forget-after") {
      // duration returns milliseconds; forgetAfter is held in seconds and may be up to 3650 days.
      f.forgetAfter = std::chrono::duration_cast<std::chrono::seconds>(duration(arg, value, std::chrono::hours(24 * 3650)));
    } else if (arg == "--log.level") {
      const char* kLevels[] = {"debug", "info", "warn", "error"};
      const auto at = std::find(std::begin(kLevels), std::end(kLevels), value);
      if (at == std::end(kLevels)) fail(arg + " \"" + value + "\": expected debug, info, warn or error");
      // The position in kLevels gives the Level, which relies on the two lists sharing one order.
      f.logLevel = static_cast<Logger::Level>(at - std::begin(kLevels));
    } else if (arg == "--web.config.file") {
      f.webConfig = value;
    } else if (arg == "--web.telemetry-path") {
      // The telemetry path may not take over a route the exporter already serves.
      if (value.empty() || value[0] != '/' || value == "/probe" || value == "/sd" || value == "/") {
        fail(arg + " \"" + value + "\": expected a path of its own, such as /metrics");
      }
      f.telemetryPath = value;
    } else if (arg == "--log.format") {
      if (value != "logfmt" && value != "json") fail(arg + " \"" + value + "\": expected logfmt or json");
      f.logJson = value == "json";
    } else if (arg == "--probe.allowed-targets") {
      f.allowed = allowedNetworks(arg, value);
    } else {
      fail("unknown flag " + arg + " (see --help)");
    }
  }
  // Checked after all flags are read, so the two flags may come in either order.
  if (f.limits.exclusiveWait >= f.limits.timeout) fail("--probe.exclusive-wait must be shorter than --probe.timeout");
  return f;
}

// The exporter's own series.
struct SelfMetrics {
  // Declared first: members are built in declaration order, so the registry exists before the
  // family members below register in it.
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& probes =
      exporter::counter(registry, "qvr_exporter_probes_total", "Probes answered, by what the chassis came to");
  // Buckets are in seconds, up to the default 8 s probe time-out.
  prometheus::Histogram& durations =
      prometheus::BuildHistogram()
          .Name("qvr_exporter_probe_duration_seconds")
          .Help("How long probes took")
          .Register(registry)
          .Add({}, prometheus::Histogram::BucketBoundaries{0.1, 0.25, 0.5, 1, 2, 4, 8});
  prometheus::Counter& shared =
      exporter::counter(registry, "qvr_exporter_probes_shared_total",
                        "Probe requests answered by the probe of the same target already in flight")
          .Add({});
  prometheus::Gauge& inFlight = exporter::gauge(registry, "qvr_exporter_probes_in_flight", "Probes running now").Add({});
  prometheus::Counter& refused =
      exporter::counter(registry, "qvr_exporter_probe_requests_refused_total",
                        "Probe requests refused: no target, or no turn within the probe time-out")
          .Add({});
  prometheus::Counter& discoveries =
      exporter::counter(registry, "qvr_exporter_sd_discoveries_total", "Multicast discoveries run for /sd").Add({});
  prometheus::Gauge& sdTargets =
      exporter::gauge(registry, "qvr_exporter_sd_targets", "Chassis /sd lists: every one found and not forgotten").Add({});
  prometheus::Gauge& sdAnswering =
      exporter::gauge(registry, "qvr_exporter_sd_answering", "Chassis that answered the last discovery").Add({});
  // The build-info gauge is set once here and never kept as a member, since its value never
  // changes.
  SelfMetrics() {
    exporter::gauge(registry, "qvr_exporter_build_info", "The exporter's version (value 1)")
        .Add({{"version", qvr::kLibraryVersion}})
        .Set(1);
  }
};

constexpr const char* kIndex =
    "<html><head><title>qvr-exporter</title></head><body>\n"
    "<h1>qvr-exporter</h1>\n"
    "<p>A Prometheus exporter for encoder chassis.</p>\n"
    "<ul>\n"
    "<li><a href=\"/probe?target=127.0.0.2:5442\">/probe?target=IP[:PORT]</a>: one chassis's series</li>\n"
    "<li><a href=\"/sd\">/sd</a>: the chassis discovery finds, for http_sd_configs</li>\n"
    "<li><a href=\"/metrics\">/metrics</a>: the exporter's own series</li>\n"
    "</ul>\n"
    "</body></html>\n";

// The Prometheus text exposition format, for both /metrics and /probe answers.
constexpr const char* kExposition = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

int main(int argc, char** argv) {
  const Flags flags = parseFlags(argc, argv);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before any thread exists, so every thread inherits the mask and SIGINT and SIGTERM
  // reach only the sigwait at the end of main.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Logger log;
  log.configure(flags.logLevel, flags.logJson);
  SelfMetrics self;
  if (!flags.stateFile.empty()) {  // its folder, made as the journal's is
    const auto slash = flags.stateFile.rfind('/');
    // A slash at position 0 means the file sits in / itself, so there is nothing to create; a
    // failure is ignored here and shows up as the cache's own load or save problem.
    if (slash != std::string::npos && slash > 0) {
      std::error_code ignored;
      std::filesystem::create_directories(flags.stateFile.substr(0, slash), ignored);
    }
  }
  exporter::TargetCache targets(flags.sdRefresh, flags.stateFile, flags.forgetAfter);
  if (!targets.loadProblem().empty()) log(Logger::Warn, "the state file was not read; /sd starts empty", {{"problem", targets.loadProblem()}});
  // The semaphore's ceiling of 1024 matches the highest --probe.max-concurrent that parseFlags
  // accepts.
  std::counting_semaphore<1024> turns(flags.maxConcurrent);
  exporter::SharedProbes shared;
  exporter::ProbeMemory memory(flags.configRefresh);
  // Plain HTTP, or HTTPS with the web configuration's certificate; basic auth when it names users.
  exporter::WebConfig web;
  if (!flags.webConfig.empty()) {
    std::string problem;
    const std::optional<exporter::WebConfig> read = exporter::readWebConfig(flags.webConfig, problem);
    if (!read) fail("--web.config.file: " + problem);
    web = *read;
  }
  std::unique_ptr<httplib::Server> serverHeld;
  if (web.tls()) {
    auto tls = std::make_unique<httplib::SSLServer>(web.certFile.c_str(), web.keyFile.c_str());
    if (!tls->is_valid()) fail("--web.config.file: the certificate or key cannot be used: " + web.certFile + ", " + web.keyFile);
    serverHeld = std::move(tls);
  } else {
    serverHeld = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *serverHeld;
  if (!web.users.empty()) {
    // web is captured by reference; it lives in main until after server.stop() and the join, so it
    // outlives every request.
    server.set_pre_routing_handler([&web](const httplib::Request& req, httplib::Response& res) {
      if (exporter::authorized(web, req.get_header_value("Authorization"))) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"qvr-exporter\"");
      res.set_content("Unauthorized\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
  }
  // A client that sends nothing, or keeps an idle connection, gives its worker back soon.
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(2);
  // Enough HTTP workers for every probe with a turn, every waiter SharedProbes allows, and a few
  // more for /, /sd and /metrics, so those still answer while probes block.
  const int workers = flags.maxConcurrent + exporter::SharedProbes::kMaxWaiters + 8;
  // The library calls this factory for its task queue, so the pool size follows the flags.
  server.new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<std::size_t>(workers)); };

  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kIndex, "text/html"); });
  server.Get(flags.telemetryPath, [&self](const httplib::Request&, httplib::Response& res) {
    res.set_content(prometheus::TextSerializer().Serialize(self.registry.Collect()), kExposition);
  });
  server.Get("/sd", [&](const httplib::Request&, httplib::Response& res) {
    bool discovered = false;
    std::size_t answering = 0, known = 0;
    const std::string body = targets.json(discovered, answering, known);
    if (discovered) {
      self.discoveries.Increment();
      self.sdTargets.Set(static_cast<double>(known));
      self.sdAnswering.Set(static_cast<double>(answering));
      log(Logger::Info, "discovery", {{"answering", std::to_string(answering)}, {"known", std::to_string(known)}});
    }
    res.set_content(body, "application/json");
  });
  // Forgetting a chassis changes what is monitored: only from the exporter's own host.
  server.Post("/sd/forget", [&](const httplib::Request& req, httplib::Response& res) {
    // A prefix test on the peer address: any 127.x.x.x loopback client may forget.
    if (req.remote_addr.rfind("127.", 0) != 0) {
      res.status = 403;
      res.set_content("forget from the exporter's own host (127.0.0.1)\n", "text/plain");
      return;
    }
    const std::string target = req.has_param("target") ? req.get_param_value("target") : "";
    if (!targets.forget(target)) {
      res.status = 404;
      res.set_content("not a target of /sd: " + target + "\n", "text/plain");
      return;
    }
    log(Logger::Info, "forgotten", {{"target", target}});
    res.set_content("forgotten: " + target + "\n", "text/plain");
  });
  server.Get("/probe", [&](const httplib::Request& req, httplib::Response& res) {
    std::string problem = "target missing: /probe?target=IP[:PORT]";
    const std::optional<exporter::Target> target =
        req.has_param("target") ? exporter::parseTarget(req.get_param_value("target"), problem) : std::nullopt;
    if (!target) {
      self.refused.Increment();
      res.status = 400;
      res.set_content(problem + "\n", "text/plain");
      return;
    }
    if (!probeAllowed(flags.allowed, target->ip)) {
      self.refused.Increment();
      log(Logger::Warn, "target outside the allowed networks", {{"target", target->text()}});
      res.status = 403;
      res.set_content("target " + target->ip + " is outside --probe.allowed-targets\n", "text/plain");
      return;
    }
    // Prometheus says how long it waits for this scrape: the probe ends half a second before.
    exporter::ProbeLimits limits = flags.limits;
    if (req.has_header("X-Prometheus-Scrape-Timeout-Seconds")) {
      const double seconds = std::atof(req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds").c_str());
      // Example: a 10 s header gives 9500 ms, which is above the 8 s default, so 8 s stays; "5"
      // gives 4500 ms and lowers the time-out. An unreadable header reads as 0, gives -500 and is
      // ignored.
      const auto scrape = std::chrono::milliseconds(static_cast<long>(seconds * 1000) - 500);
      if (scrape.count() > 0 && scrape < limits.timeout) limits.timeout = scrape;
      // Keeps the exclusive wait shorter than the time-out, as parseFlags requires; e.g. a 500 ms
      // time-out makes a 1 s wait 250 ms.
      if (limits.exclusiveWait >= limits.timeout) limits.exclusiveWait = limits.timeout / 2;
    }
    bool noTurn = false;
    // Probes are keyed by the target's text; a request that joins a probe already in flight for
    // that target gets that probe's outcome as Kind::Shared.
    const exporter::SharedProbes::Answer answer = shared.probeOnce(target->text(), limits.timeout, [&] {
      // Waits for a turn no longer than the probe may take in total, so a request that cannot
      // start in time is answered 503 instead of queuing indefinitely.
      if (!turns.try_acquire_for(limits.timeout)) {
        noTurn = true;
        return exporter::ProbeOutcome{};
      }
      self.inFlight.Increment();
      exporter::ProbeOutcome o = memory.probe(*target, limits);
      self.inFlight.Decrement();
      turns.release();
      return o;
    });
    using Kind = exporter::SharedProbes::Kind;
    // Refusals answer 503 with no exposition, so Prometheus records the scrape as failed instead
    // of storing misleading series.
    if (noTurn || answer.kind == Kind::TooMany || answer.kind == Kind::TimedOut) {
      self.refused.Increment();
      const char* why = noTurn ? "too many probes at once"
                        : answer.kind == Kind::TooMany ? "too many probes of this target at once"
                                                       : "the probe of this target in flight did not end in time";
      log(Logger::Warn, why, {{"target", target->text()}});
      res.status = 503;
      res.set_content(std::string(why) + "\n", "text/plain");
      return;
    }
    if (answer.kind == Kind::Shared) self.shared.Increment();
    const exporter::ProbeOutcome& outcome = answer.outcome;
    // busy is reported only for a chassis that answered; a probe with no answer counts as down
    // whatever else it holds.
    const char* result = !outcome.answered ? "down" : outcome.busy ? "busy" : "up";
    self.probes.Add({{"result", result}}).Increment();
    self.durations.Observe(outcome.duration.count());
    Logger::Fields fields{{"target", target->text()}, {"result", result},
                          {"duration_seconds", std::to_string(outcome.duration.count())},
                          {"timeout_ms", std::to_string(limits.timeout.count())}};
    if (!outcome.problem.empty()) fields.emplace_back("problem", outcome.problem);
    // A probe that went well logs only at Debug; one with a problem logs at Warn so it shows at
    // the default level.
    log(outcome.problem.empty() ? Logger::Debug : Logger::Warn, "probe", fields);
    res.set_content(exporter::exposition(outcome), kExposition);
  });

  // The HTTP library listens with a backlog of 5: a burst of connections (a Prometheus
  // server scraping its targets at once, idle clients) overflows it, and each connection
  // beyond waits a second for its SYN to go again. The listening socket is noted as it is
  // made and listened on again, once bound, with the system's longest backlog.
  int listening = -1;
  // The library calls this for each socket it makes; the one made by bind_to_port is the listening
  // socket, kept for the second listen call.
  server.set_socket_options([&listening](socket_t s) {
    httplib::default_socket_options(s);
    listening = s;
  });
  if (!server.bind_to_port(flags.host, flags.port)) {
    log(Logger::Error, "cannot listen", {{"address", flags.host + ":" + std::to_string(flags.port)}});
    return 1;
  }
  // Calling listen again on a socket that is already listening only changes its backlog; if this
  // fails the server still runs with the smaller one.
  if (listening >= 0 && ::listen(listening, SOMAXCONN) != 0) {
    log(Logger::Warn, "listen backlog", {{"problem", std::strerror(errno)}});
  }
  // Serving runs on its own thread, so main can block in sigwait.
  std::thread serving([&server] { server.listen_after_bind(); });
  log(Logger::Info, web.tls() ? "serving HTTPS" : "serving HTTP", {{"basic_auth_users", std::to_string(web.users.size())}});
  log(Logger::Info, "listening", {{"address", flags.host + ":" + std::to_string(flags.port)},
                                  {"probe_timeout_ms", std::to_string(flags.limits.timeout.count())}});
  int signal = 0;
  // Returns once SIGINT or SIGTERM arrives; they were blocked at start so they do not kill the
  // process.
  sigwait(&stopSignals, &signal);
  log(Logger::Info, "stopping");
  // stop() makes listen_after_bind return, and the join waits for that before main's locals
  // (targets, memory, web) are destroyed.
  server.stop();
  serving.join();
  return 0;
}
