// The intent journal: what a run is about to write to a chassis, kept on this host until the
// chassis has taken it, so that a run that dies between a unit's data and its apply (a killed
// process, a power cut of the controller) leaves a note the next run finds and completes.
//
// A unit is what the chassis takes as one: a channel's settings and their apply byte, a
// streaming record and its channel update byte, the four network blocks and the board reset.
// Each unit is recorded whole before its first write and cleared once it was read back (the
// network's after the board reset). One file a run and chassis, in a folder of this host
// ($XDG_STATE_HOME/qvr, else ~/.local/state/qvr), written to a new file, flushed to disk and
// renamed over the old one, so that a crash leaves the old journal or the new, never half;
// beside it a lock the run holds while it lives, so that a run under way is never taken for
// one that died.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qvr/settings.h"

namespace qvr::detail {

struct IntentUnit {
  enum class Kind { Channel, Stream, Network };
  Kind kind = Kind::Channel;
  int index = 0;  // the channel or streaming record; 0 for the network
  qvr::ChannelSettings channel;           // Channel: what is written, then applied
  qvr::StreamingConfigSection stream;     // Stream: the record, then its update byte
  qvr::NetworkConfig network;             // Network: the four blocks, then the board reset
  // "channel 5", "stream 3", "network": the document's section names.
  std::string name() const;
  static IntentUnit ofChannel(int n, const qvr::ChannelSettings& s);
  static IntentUnit ofStream(const qvr::StreamingConfigSection& s);
  static IntentUnit ofNetwork(const qvr::NetworkConfig& c);
  bool same(const IntentUnit& other) const { return kind == other.kind && index == other.index; }
};

// The folder the journal lives in when nobody says otherwise: $XDG_STATE_HOME/qvr when it is
// an absolute path, else $HOME/.local/state/qvr; empty when neither is set.
std::string defaultIntentFolder();

// The journal of one chassis, known by its MAC (empty when the run does not know it) and the
// addresses ("ip:port") it answers at. Its units are shared by the card threads of a run.
class IntentJournal {
 public:
  // folder empty: nothing is kept (every call does nothing and finds nothing).
  IntentJournal(std::string folder, std::string mac, std::vector<std::string> addresses);
  ~IntentJournal();
  IntentJournal(const IntentJournal&) = delete;
  IntentJournal& operator=(const IntentJournal&) = delete;

  // The units a run left unfinished for this chassis: every journal file of the folder that
  // names one of its addresses, with its MAC where both runs knew it, and whose run is gone
  // (a run under way holds a lock on its journal). Read once, at the first call.
  const std::vector<IntentUnit>& unfinished();
  // Records unit before its first write, on disk when this returns. False (and problem() says
  // why) when the journal could not be written: the run goes on without the net.
  bool begin(const IntentUnit& unit);
  // The unit was taken (read back, or the board reset pulsed): cleared, here and in any file
  // an earlier run left it in.
  void end(const IntentUnit& unit);
  const std::string& problem() const { return problem_; }
  const std::string& folder() const { return folder_; }

 private:
  struct Left {
    std::string path;
    std::string mac;
    std::vector<std::string> addresses;
    std::vector<IntentUnit> units;
  };
  void load();
  bool store(const std::string& path, const std::string& mac, const std::vector<std::string>& addresses,
             const std::vector<IntentUnit>& units);
  std::string ownPath() const;
  std::vector<IntentUnit> ownUnits() const;  // this run's units and those an earlier run left in its file

  std::mutex lock_;
  std::string folder_, mac_;
  std::vector<std::string> addresses_;
  bool loaded_ = false;
  std::vector<Left> left_;               // earlier runs' files of this chassis
  std::vector<IntentUnit> unfinished_;   // their units, each once
  std::vector<IntentUnit> open_;         // this run's units begun and not ended
  std::string problem_;
  int lockFd_ = -1;  // held from the first unit noted until the journal is gone
};

}  // namespace qvr::detail
