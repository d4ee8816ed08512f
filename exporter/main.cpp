// qvr-exporter: a multi-target Prometheus exporter for encoder chassis. Prometheus scrapes
// /probe?target=IP[:PORT] for each chassis (found through /sd); /metrics is the exporter's own.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>

#include <httplib.h>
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

namespace {

constexpr const char* kUsage =
    "Usage: qvr-exporter [flags]\n"
    "  --web.listen-address=HOST:PORT  where to serve /probe, /sd, /metrics and / (default :9752)\n"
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
    "  --log.level=info|debug          debug logs every probe (default info: probes that fail)\n"
    "  --version, --help\n"
    "Durations: 500ms, 8s, 1m, 12h, 7d, or seconds.\n"
    "A chassis is forgotten by hand from the exporter's own host:\n"
    "  curl --data '' 'http://127.0.0.1:9752/sd/forget?target=IP:PORT'\n";

// One logfmt line on standard error.
void log(const char* level, const std::string& message, const std::string& fields = "") {
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::fprintf(stderr, "ts=%s level=%s msg=\"%s\"%s%s\n", when, level, message.c_str(), fields.empty() ? "" : " ",
               fields.c_str());
}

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
  for (const Unit u : {Unit{"ms", 1}, Unit{"s", 1000}, Unit{"m", 60000}, Unit{"h", 3600000}, Unit{"d", 86400000},
                       Unit{"", 1000}}) {
    const std::string suffix = u.suffix;
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::optional<long> n = qvr::parseWholeNumber(text.substr(0, text.size() - suffix.size()));
    if (n && *n > 0 && *n <= longest.count() / u.ms) return std::chrono::milliseconds(*n * u.ms);
    break;
  }
  fail(flag + " \"" + text + "\": expected a duration such as 500ms, 8s or 1m, at most " +
       std::to_string(longest.count() / 1000) + " s");
}

// Where /sd keeps its list unless told: the service's state folder under systemd, else the
// user's.
std::string defaultStateFile() {
  if (const char* d = std::getenv("STATE_DIRECTORY"); d != nullptr && *d != '\0') return std::string(d) + "/targets.json";
  std::string base;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/') {
    base = x;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return "";
  }
  return base + "/qvr/exporter-targets.json";
}

struct Flags {
  std::string host = "0.0.0.0";
  int port = 9752;
  exporter::ProbeLimits limits;
  int maxConcurrent = 64;
  std::chrono::milliseconds sdRefresh{10000};
  std::string stateFile = defaultStateFile();
  std::chrono::seconds forgetAfter{7 * 24 * 3600};
  std::chrono::milliseconds configRefresh{std::chrono::minutes(5)};
  bool debug = false;
};

Flags parseFlags(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("qvr-exporter %s\n", qvr::kLibraryVersion);
      std::exit(0);
    }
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
      f.forgetAfter = std::chrono::duration_cast<std::chrono::seconds>(duration(arg, value, std::chrono::hours(24 * 3650)));
    } else if (arg == "--log.level") {
      if (value != "info" && value != "debug") fail(arg + " \"" + value + "\": expected info or debug");
      f.debug = value == "debug";
    } else {
      fail("unknown flag " + arg + " (see --help)");
    }
  }
  if (f.limits.exclusiveWait >= f.limits.timeout) fail("--probe.exclusive-wait must be shorter than --probe.timeout");
  return f;
}

// The exporter's own series.
struct SelfMetrics {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& probes =
      exporter::counter(registry, "qvr_exporter_probes_total", "Probes answered, by what the chassis came to");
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

constexpr const char* kExposition = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

int main(int argc, char** argv) {
  const Flags flags = parseFlags(argc, argv);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  SelfMetrics self;
  if (!flags.stateFile.empty()) {  // its folder, made as the journal's is
    const auto slash = flags.stateFile.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      std::error_code ignored;
      std::filesystem::create_directories(flags.stateFile.substr(0, slash), ignored);
    }
  }
  exporter::TargetCache targets(flags.sdRefresh, flags.stateFile, flags.forgetAfter);
  if (!targets.loadProblem().empty()) log("warn", "the state file was not read; /sd starts empty", "problem=\"" + targets.loadProblem() + "\"");
  std::counting_semaphore<1024> turns(flags.maxConcurrent);
  exporter::SharedProbes shared;
  exporter::ProbeMemory memory(flags.configRefresh);
  httplib::Server server;
  // A client that sends nothing, or keeps an idle connection, gives its worker back soon.
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(2);
  const int workers = flags.maxConcurrent + exporter::SharedProbes::kMaxWaiters + 8;
  server.new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<std::size_t>(workers)); };

  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kIndex, "text/html"); });
  server.Get("/metrics", [&self](const httplib::Request&, httplib::Response& res) {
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
      log("info", "discovery", "answering=" + std::to_string(answering) + " known=" + std::to_string(known));
    }
    res.set_content(body, "application/json");
  });
  // Forgetting a chassis changes what is monitored: only from the exporter's own host.
  server.Post("/sd/forget", [&](const httplib::Request& req, httplib::Response& res) {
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
    log("info", "forgotten", "target=" + target);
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
    // Prometheus says how long it waits for this scrape: the probe ends half a second before.
    exporter::ProbeLimits limits = flags.limits;
    if (req.has_header("X-Prometheus-Scrape-Timeout-Seconds")) {
      const double seconds = std::atof(req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds").c_str());
      const auto scrape = std::chrono::milliseconds(static_cast<long>(seconds * 1000) - 500);
      if (scrape.count() > 0 && scrape < limits.timeout) limits.timeout = scrape;
      if (limits.exclusiveWait >= limits.timeout) limits.exclusiveWait = limits.timeout / 2;
    }
    bool noTurn = false;
    const exporter::SharedProbes::Answer answer = shared.probeOnce(target->text(), limits.timeout, [&] {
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
    if (noTurn || answer.kind == Kind::TooMany || answer.kind == Kind::TimedOut) {
      self.refused.Increment();
      const char* why = noTurn ? "too many probes at once"
                        : answer.kind == Kind::TooMany ? "too many probes of this target at once"
                                                       : "the probe of this target in flight did not end in time";
      log("warn", why, "target=" + target->text());
      res.status = 503;
      res.set_content(std::string(why) + "\n", "text/plain");
      return;
    }
    if (answer.kind == Kind::Shared) self.shared.Increment();
    const exporter::ProbeOutcome& outcome = answer.outcome;
    const char* result = !outcome.answered ? "down" : outcome.busy ? "busy" : "up";
    self.probes.Add({{"result", result}}).Increment();
    self.durations.Observe(outcome.duration.count());
    if (flags.debug || !outcome.problem.empty()) {
      log(outcome.problem.empty() ? "debug" : "warn", "probe",
          "target=" + target->text() + " result=" + result + " duration_seconds=" +
              std::to_string(outcome.duration.count()) +
              (outcome.problem.empty() ? "" : " problem=\"" + outcome.problem + "\""));
    }
    res.set_content(exporter::exposition(outcome), kExposition);
  });

  if (!server.bind_to_port(flags.host, flags.port)) {
    log("error", "cannot listen", "address=" + flags.host + ":" + std::to_string(flags.port));
    return 1;
  }
  std::thread serving([&server] { server.listen_after_bind(); });
  log("info", "listening", "address=" + flags.host + ":" + std::to_string(flags.port) +
                               " probe_timeout_ms=" + std::to_string(flags.limits.timeout.count()));
  int signal = 0;
  sigwait(&stopSignals, &signal);
  log("info", "stopping");
  server.stop();
  serving.join();
  return 0;
}
