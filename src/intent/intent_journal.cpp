// The intent journal on disk: one JSON file a chassis, replaced whole by rename after fsync.
#include "intent/intent_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "config/config_lines.h"

namespace qvr::detail {

namespace {

using json = nlohmann::ordered_json;

// A file larger than this is read as empty text by readOwnFile, which fails to parse in load, so
// that file is skipped.
constexpr std::size_t kFileMax = 64 * 1024;  // a journal of 33 units is a few kilobytes
// Only names with this ending are read by load, and lockPathOf swaps it for ".lock"; the temporary
// written by store ends in ".new.<pid>", so a half-written journal is never read.
constexpr const char* kSuffix = ".json";

// Callers pass an errno they saved before any other call could change it.
std::string errorText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

json ipv4(const qvr::Ipv4& a) { return a.text(); }
// A value that is not a dotted four-octet string throws, and load then skips the whole file it
// came from.
qvr::Ipv4 ipv4Of(const json& j) {
  qvr::Ipv4 a;
  if (!j.is_string() || !dottedAddress(j.get<std::string>().c_str(), a.bytes.data())) throw std::runtime_error("address");
  return a;
}

// A key is written only when the value is set, so takeIf reads an absent key back as unset and the
// round trip keeps which fields were given.
template <typename T>
void putIf(json& j, const char* name, const std::optional<T>& v) {
  if (v) j[name] = *v;
}
template <typename T>
void takeIf(const json& j, const char* name, std::optional<T>& v) {
  if (j.contains(name)) v = j.at(name).get<T>();
}

// A flag as the journal holds it: 0 or 1.
bool bitOf(const json& v) {
  // A non-number throws from get, and a number such as 2 throws "flag"; either way load drops the
  // file.
  const int bit = v.get<int>();
  if (bit != 0 && bit != 1) throw std::runtime_error("flag");
  return bit == 1;
}

json channelJson(const qvr::ChannelSettings& s) {
  json j = json::object();
  // Mute is kept as 0 or 1 whichever way it is set, while "auto" is written only when true;
  // channelOf reads a missing "auto" as false.
  if (s.mute) j["mute"] = *s.mute ? 1 : 0;
  if (s.autoMode) j["auto"] = true;
  putIf(j, "preset", s.preset);
  putIf(j, "profile", s.profile);
  putIf(j, "level", s.level);
  putIf(j, "width", s.width);
  putIf(j, "height", s.height);
  putIf(j, "ratio", s.ratio);
  putIf(j, "bitrate", s.bitrate);
  putIf(j, "frame_rate", s.frameRate);
  putIf(j, "name", s.name);
  putIf(j, "program_number", s.programNumber);
  if (s.pids) j["pids"] = *s.pids;
  putIf(j, "audio_code", s.audioCode);
  return j;
}

qvr::ChannelSettings channelOf(const json& j) {
  qvr::ChannelSettings s;
  if (j.contains("mute")) s.mute = bitOf(j.at("mute"));
  s.autoMode = j.value("auto", false);
  takeIf(j, "preset", s.preset);
  takeIf(j, "profile", s.profile);
  takeIf(j, "level", s.level);
  takeIf(j, "width", s.width);
  takeIf(j, "height", s.height);
  takeIf(j, "ratio", s.ratio);
  takeIf(j, "bitrate", s.bitrate);
  takeIf(j, "frame_rate", s.frameRate);
  takeIf(j, "name", s.name);
  takeIf(j, "program_number", s.programNumber);
  if (j.contains("pids")) s.pids = j.at("pids").get<std::array<int, 4>>();
  takeIf(j, "audio_code", s.audioCode);
  return s;
}

// The network unit is always written with index 0, which unitOf's 0-15 range check accepts.
json unitJson(const IntentUnit& u) {
  json j;
  switch (u.kind) {
    case IntentUnit::Kind::Channel:
      j["unit"] = "channel";
      j["index"] = u.index;
      j["settings"] = channelJson(u.channel);
      break;
    case IntentUnit::Kind::Stream:
      j["unit"] = "stream";
      j["index"] = u.index;
      j["record"] = {{"destination", ipv4(u.stream.destination)},
                     {"port", u.stream.port},
                     {"null_packets", u.stream.nullPackets ? 1 : 0},
                     {"protocol", u.stream.rtp ? 1 : 0},
                     {"enabled", u.stream.enabled ? 1 : 0}};
      break;
    case IntentUnit::Kind::Network: {
      const qvr::NetworkConfig& n = u.network;
      j["unit"] = "network";
      j["index"] = 0;
      j["blocks"] = {{"address_100m", ipv4(n.address100M)}, {"port_100m", n.port100M},
                     {"netmask_100m", ipv4(n.netmask100M)}, {"gateway_100m", ipv4(n.gateway100M)},
                     {"dhcp", n.dhcp ? 1 : 0},               {"address_1g", ipv4(n.address1G)},
                     {"port_1g", n.port1G},                  {"netmask_1g", ipv4(n.netmask1G)},
                     {"gateway_1g", ipv4(n.gateway1G)}};
      break;
    }
  }
  return j;
}

// Every check here throws rather than returning a partial unit, so one bad unit makes load skip
// the file it is in.
IntentUnit unitOf(const json& j) {
  IntentUnit u;
  const std::string kind = j.at("unit").get<std::string>();
  u.index = j.at("index").get<int>();
  if (u.index < 0 || u.index > 15) throw std::runtime_error("index");
  if (kind == "channel") {
    u.kind = IntentUnit::Kind::Channel;
    u.channel = channelOf(j.at("settings"));
    // Settings that settingsRefusal would turn away are refused here too, so they are never
    // completed from a journal.
    if (!qvr::settingsRefusal(u.channel).empty()) throw std::runtime_error("settings");
  } else if (kind == "stream") {
    u.kind = IntentUnit::Kind::Stream;
    const json& r = j.at("record");
    // The record's channel is not stored on its own: it comes back from the unit's index, the same
    // value ofStream copied from it.
    u.stream.channel = u.index;
    u.stream.destination = ipv4Of(r.at("destination"));
    u.stream.port = r.at("port").get<int>();
    u.stream.nullPackets = bitOf(r.at("null_packets"));
    u.stream.rtp = bitOf(r.at("protocol"));
    u.stream.enabled = bitOf(r.at("enabled"));
    if (u.stream.port < 0 || u.stream.port > 65535) throw std::runtime_error("record");
  } else if (kind == "network") {
    u.kind = IntentUnit::Kind::Network;
    const json& b = j.at("blocks");
    qvr::NetworkConfig& n = u.network;
    n.address100M = ipv4Of(b.at("address_100m"));
    n.port100M = b.at("port_100m").get<int>();
    n.netmask100M = ipv4Of(b.at("netmask_100m"));
    n.gateway100M = ipv4Of(b.at("gateway_100m"));
    n.dhcp = bitOf(b.at("dhcp"));
    n.address1G = ipv4Of(b.at("address_1g"));
    n.port1G = b.at("port_1g").get<int>();
    n.netmask1G = ipv4Of(b.at("netmask_1g"));
    n.gateway1G = ipv4Of(b.at("gateway_1g"));
    if (n.port100M < 0 || n.port100M > 65535 || n.port1G < 0 || n.port1G > 65535) throw std::runtime_error("port");
  } else {
    throw std::runtime_error("unit");
  }
  return u;
}

// The folder, made (private to this user) where it is missing.
bool makeFolder(const std::string& folder, std::string& problem) {
  // Each prefix ending before a '/' is made, then the whole path; for "/a/b" that is "/a" (at 2)
  // and then "/a/b" (at 4). Starting at 1 skips the bare root, and a folder that already exists is
  // not an error.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      problem = errorText("cannot make " + part, errno);
      return false;
    }
  }
  // lstat does not follow a link, so a symlink where the folder should be is refused.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    problem = folder + ": not a folder";
    return false;
  }
  return true;
}

// Flushing the folder makes a rename or unlink survive a power cut; callers ignore a failure.
bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A journal file as this user left it: a regular file of its own, not a link, of a sane size.
std::optional<std::string> readOwnFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a symlink, and the result is nullopt.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  // A file that is not regular, not owned by this user or too large gives empty text rather than
  // nullopt, and that text fails to parse later.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      static_cast<std::size_t>(st.st_size) <= kFileMax) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      // Reading stops on end of file or on error, and the text is cut to what was read, so a short
      // read gives truncated JSON that fails to parse.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  return text;
}

// The lock a run holds on its journal for as long as it lives: the system lets go of it when
// the process ends, however it ends.
std::string lockPathOf(const std::string& journalPath) {
  // The path must end in kSuffix: "dir/x.1234.json" gives "dir/x.1234.lock".
  return journalPath.substr(0, journalPath.size() - std::strlen(kSuffix)) + ".lock";
}

// Whether the run that keeps the journal at path is alive (holds its lock).
bool runGoesOn(const std::string& path) {
  const int fd = ::open(lockPathOf(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // If the lock is taken, nobody held it, and closing the descriptor lets it go again. Only
  // EWOULDBLOCK counts as held, and a missing lock file counts as a dead run.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

IntentUnit IntentUnit::ofChannel(int n, const qvr::ChannelSettings& s) {
  IntentUnit u;
  u.kind = Kind::Channel;
  u.index = n;
  u.channel = s;
  return u;
}

IntentUnit IntentUnit::ofStream(const qvr::StreamingConfigSection& s) {
  IntentUnit u;
  u.kind = Kind::Stream;
  u.index = s.channel;
  u.stream = s;
  return u;
}

IntentUnit IntentUnit::ofNetwork(const qvr::NetworkConfig& c) {
  IntentUnit u;
  u.kind = Kind::Network;
  u.network = c;
  return u;
}

std::string IntentUnit::name() const {
  switch (kind) {
    case Kind::Channel: return "channel " + std::to_string(index);
    case Kind::Stream: return "stream " + std::to_string(index);
    case Kind::Network: return "network";
  }
  // This point is reached only for a value outside the three kinds.
  return {};
}

std::string defaultIntentFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/qvr";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/qvr";
  return {};
}

IntentJournal::IntentJournal(std::string folder, std::string mac, std::vector<std::string> addresses)
    : folder_(std::move(folder)), mac_(std::move(mac)), addresses_(std::move(addresses)) {}

std::string IntentJournal::ownPath() const {
  // The chassis's MAC and the address it was asked at (two chassis that share a MAC, which
  // discovery lists apart, never share a journal), and the run's process: runs at once keep
  // a file each.
  std::string name = (mac_.empty() ? std::string() : mac_ + "@") + (addresses_.empty() ? std::string("unknown") : addresses_.front());
  std::replace(name.begin(), name.end(), ':', '-');
  return folder_ + "/" + name + "." + std::to_string(::getpid()) + kSuffix;
}

// If this journal never took the lock, it leaves nothing behind. If units are still recorded, the
// lock file stays, and once closed and unlocked it marks the run as dead to the next one.
IntentJournal::~IntentJournal() {
  if (lockFd_ < 0) return;
  if (ownUnits().empty()) ::unlink(lockPathOf(ownPath()).c_str());
  ::close(lockFd_);
}

// loaded_ is set before anything is read, so a folder that cannot be opened is not tried again.
void IntentJournal::load() {
  if (loaded_ || folder_.empty()) {
    loaded_ = true;
    return;
  }
  loaded_ = true;
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > std::strlen(kSuffix) && name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  // Files are sorted by name so that, where two files hold the same kind and index, the unit from
  // the file whose name sorts first is the one kept in unfinished_.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder_ + "/" + name;
    if (runGoesOn(path)) continue;  // another run's, still under way: not left unfinished
    const std::optional<std::string> text = readOwnFile(path);
    if (!text) continue;
    try {
      const json j = json::parse(*text);
      Left left;
      left.path = path;
      left.mac = j.value("chassis", std::string());
      left.addresses = j.value("addresses", std::vector<std::string>{});
      // This chassis's: an address in common, and the same MAC where both runs knew it.
      const bool ours = (left.mac.empty() || mac_.empty() || left.mac == mac_) &&
                        std::any_of(left.addresses.begin(), left.addresses.end(), [&](const std::string& a) {
                          return std::find(addresses_.begin(), addresses_.end(), a) != addresses_.end();
                        });
      if (!ours) continue;
      // All units are parsed before any is added to unfinished_, so a file counts whole or not at
      // all.
      for (const json& u : j.at("units")) left.units.push_back(unitOf(u));
      for (const IntentUnit& u : left.units) {
        if (std::none_of(unfinished_.begin(), unfinished_.end(), [&](const IntentUnit& o) { return o.same(u); })) {
          unfinished_.push_back(u);
        }
      }
      left_.push_back(std::move(left));
    } catch (const std::exception&) {
      continue;  // not a journal this tool wrote: left alone
    }
  }
}

// The lock guards against card threads loading at once. The returned reference is to the member
// itself, so later end calls change what it shows.
const std::vector<IntentUnit>& IntentJournal::unfinished() {
  std::lock_guard guard(lock_);
  load();
  return unfinished_;
}

bool IntentJournal::store(const std::string& path, const std::string& mac, const std::vector<std::string>& addresses,
                          const std::vector<IntentUnit>& units) {
  // With no units left, the file is removed instead of being written empty; a file that is already
  // gone is fine.
  if (units.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      problem_ = errorText("cannot remove " + path, errno);
      return false;
    }
    // The lock file is kept for this run's own path because the lock is still held.
    if (path != ownPath()) ::unlink(lockPathOf(path).c_str());  // a dead run's: nobody holds it
    syncFolder(folder_);
    return true;
  }
  json j;
  j["chassis"] = mac;
  j["addresses"] = addresses;
  j["units"] = json::array();
  for (const IntentUnit& u : units) j["units"].push_back(unitJson(u));
  const std::string text = j.dump(2) + "\n";
  const std::string temporary = path + ".new." + std::to_string(::getpid());
  // The file is created private to the user, and O_NOFOLLOW refuses a symlink planted at the
  // temporary name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem_ = errorText("cannot write " + temporary, errno);
    return false;
  }
  // A single write is made, and a short write counts as failure.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // errno is saved before close so the write or fsync error is the one reported.
  const int error = errno;
  ok = ::close(fd) == 0 && ok;
  // The saved error is reported when writing, syncing or closing failed; otherwise errno from the
  // rename is reported. The temporary file is removed in both cases.
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    problem_ = errorText("cannot write " + path, ok ? errno : error);
    ::unlink(temporary.c_str());
    return false;
  }
  syncFolder(folder_);
  return true;
}

// This run's open units come first; units found in a left file at this run's own path are added
// after them unless the same kind and index is already there.
std::vector<IntentUnit> IntentJournal::ownUnits() const {
  std::vector<IntentUnit> units = open_;
  for (const Left& left : left_) {
    if (left.path != ownPath()) continue;
    for (const IntentUnit& u : left.units) {
      if (std::none_of(units.begin(), units.end(), [&](const IntentUnit& o) { return o.same(u); })) units.push_back(u);
    }
  }
  return units;
}

// load runs before the first store so that units an earlier journal left at this same path are
// carried into the rewrite rather than lost.
bool IntentJournal::begin(const IntentUnit& unit) {
  std::lock_guard guard(lock_);
  if (folder_.empty()) {
    problem_ = "no folder for the intent journal (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  load();
  if (!makeFolder(folder_, problem_)) return false;
  if (lockFd_ < 0) {
    lockFd_ = ::open(lockPathOf(ownPath()).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // LOCK_NB makes a lock that is already held fail at once rather than wait, and the descriptor
    // is dropped so the next begin tries again.
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      problem_ = errorText("cannot lock " + lockPathOf(ownPath()), errno);
      if (lockFd_ >= 0) ::close(lockFd_);
      lockFd_ = -1;
      return false;
    }
  }
  // Replacing any entry with the same kind and index keeps one entry for each, holding the latest
  // settings.
  open_.erase(std::remove_if(open_.begin(), open_.end(), [&](const IntentUnit& o) { return o.same(unit); }), open_.end());
  open_.push_back(unit);
  // The unit stays in open_ even when the write fails, and problem_ says why.
  return store(ownPath(), mac_, addresses_, ownUnits());
}

void IntentJournal::end(const IntentUnit& unit) {
  std::lock_guard guard(lock_);
  if (folder_.empty()) return;
  load();
  const auto isUnit = [&](const IntentUnit& o) { return o.same(unit); };
  // The own file must be rewritten if the unit was open in this run or was found in a left file at
  // this run's path.
  bool ownChanged = std::any_of(open_.begin(), open_.end(), isUnit);
  open_.erase(std::remove_if(open_.begin(), open_.end(), isUnit), open_.end());
  unfinished_.erase(std::remove_if(unfinished_.begin(), unfinished_.end(), isUnit), unfinished_.end());
  for (Left& left : left_) {
    if (std::none_of(left.units.begin(), left.units.end(), isUnit)) continue;
    left.units.erase(std::remove_if(left.units.begin(), left.units.end(), isUnit), left.units.end());
    if (left.path == ownPath()) {
      ownChanged = true;  // rewritten below with this run's units
    } else {
      // Another run's file is rewritten without the unit, or removed when none remain. A failure
      // only sets problem_.
      store(left.path, left.mac, left.addresses, left.units);
    }
  }
  if (ownChanged) store(ownPath(), mac_, addresses_, ownUnits());
}

}  // namespace qvr::detail
