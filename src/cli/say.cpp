/*
 * Turns a run's results into output: terminal text on standard output, messages prefixed with the
 * tool name on standard error, and the single JSON document chosen by the action. Text from files
 * and chassis passes through printable before it reaches a terminal. Refused files get their own
 * lines and, once they were read, the format message.
 */
#include "cli/say.h"

#include <cstring>

#include "cli/refusals.h"

namespace cli {

using qvr::Stop;

qvr::MessageSink messagesTo(std::FILE* out) {
  // The sink captures only the stream pointer and writes each message's bytes as they are, adding
  // no newline.
  return [out](std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); };
}

std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Only C0 controls and DEL are escaped; bytes 0x80-0xFF pass through unchanged. A tab (0x09)
    // becomes the four characters \x09, which with the NUL fill escaped[5] exactly.
    if (b < 0x20 || b == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void say(const std::string& line) {
  // Flushing standard output first keeps this line after what was already printed there when both
  // streams go to one terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", kTool, line.c_str());
}

void sayWarnings(const std::vector<std::string>& warnings) {
  // Unlike say, this does not flush standard output first.
  for (const std::string& w : warnings) std::fprintf(stderr, "%s: %s\n", kTool, w.c_str());
}

std::string jsonDocument(Action action, const CommandLine& cl, const RunReports& reports, const RunRecord& run) {
  switch (action) {
    case Action::Discover: return toJson(run, reports.devices);
    case Action::Keys: return keysJson(run);
    case Action::Lamps: return toJson(run, reports.lamps);
    case Action::Health: return toJson(run, reports.health);
    case Action::NetworkRead:
      // A network read with the streaming option reports the streaming table instead of the
      // network settings.
      return cl.options.readStreaming ? toJson(run, reports.streaming) : toJson(run, reports.network);
    case Action::StreamingApply: return toJson(run, reports.streaming);
    case Action::Channel: return toJson(run, reports.channel);
    case Action::Diff: return toJson(run, "differences", reports.differences);
    case Action::Commit: return toJson(run, reports.commit, cl.options.dryRun);
    // Actions without a report print only the run record.
    default: return toJson(run);
  }
}

void printHealth(const qvr::ChassisHealth& health) {
  // Exactly four cards, 0 to 3, are listed.
  for (int card = 0; card < 4; ++card) {
    std::printf("card %d: %s\n", card, health.cardPresent[static_cast<std::size_t>(card)] ? "present" : "absent");
  }
  for (const qvr::ChannelReport& c : health.channels) {
    std::string line = "channel " + std::to_string(c.channel) + ": ";
    // An empty optional means the input was never read, which is different from a read that found
    // no signal. For example, 1920 by 1080 interlaced at 50 prints "input 1920x1080i50".
    if (!c.input) {
      line += "input not read";
    } else if (!c.input->present) {
      line += "no input";
    } else {
      line += "input " + std::to_string(c.input->width) + "x" + std::to_string(c.input->height) +
              (c.input->interlaced ? "i" : "p") + std::to_string(c.input->frameRate);
    }
    if (c.mac) line += ", MAC " + macText(*c.mac);
    // Lamp state is shown only when the lamp word is nonzero.
    if (health.lamps.word) line += health.lamps.lit(c.channel) ? ", lamp lit" : ", lamp dark";
    std::printf("%s\n", line.c_str());
  }
}

void printKeys() {
  namespace doc = qvr::doc;
  for (const doc::Field& f : doc::fields()) {
    std::string accepts;
    switch (f.kind) {
      case doc::Kind::Flag: accepts = "0 or 1"; break;
      // A number with min 1 and max 255 prints "1-255".
      case doc::Kind::Number: accepts = std::to_string(f.min) + "-" + std::to_string(f.max); break;
      case doc::Kind::Address: accepts = "a dotted address"; break;
      case doc::Kind::Choice:
        for (const char* c : f.choices) accepts += (accepts.empty() ? "" : ", ") + std::string(c);
        break;
      case doc::Kind::Text: accepts = "text of at most " + std::to_string(f.max) + " bytes"; break;
      case doc::Kind::Ratio: accepts = "a decimal number above 0"; break;
    }
    std::printf("%s %s: %s (%s)\n", sectionWord(f.section), f.name, accepts.c_str(), f.meaning);
  }
}

void printDifferences(const std::vector<qvr::doc::Difference>& differences) {
  for (const qvr::doc::Difference& d : differences) {
    std::printf("%s: chassis %s, file %s\n", qvr::doc::keyName(d.key).c_str(),
                d.chassis.empty() ? "(none)" : d.chassis.c_str(), d.file.c_str());
  }
}

void printCommit(const qvr::doc::CommitResult& result, bool dryRun) {
  if (!result.completed.empty()) {
    std::printf("completed what an earlier run left unfinished: %s\n", qvr::doc::sectionList(result.completed).c_str());
  }
  if (!result.unfinished.empty()) {
    std::printf("would complete what an earlier run left unfinished: %s\n",
                qvr::doc::sectionList(result.unfinished).c_str());
  }
  for (const qvr::doc::Difference& d : result.changes) {
    std::printf("%s%s: %s -> %s\n", dryRun ? "would write " : "", qvr::doc::keyName(d.key).c_str(),
                d.chassis.empty() ? "(none)" : d.chassis.c_str(), d.file.c_str());
  }
  if (result.networkLeftOut) {
    std::puts("network left out: the document was checked out from another chassis (--with-network writes it)");
  }
  if (result.completesPendingNetwork) {
    std::printf("%snetwork: the board takes the addresses its blocks hold (board reset)\n", dryRun ? "would write " : "");
  }
  // A pending network completion on its own counts as something to do, so "no changes" needs both
  // an empty change list and no completion.
  if (result.changes.empty() && !result.completesPendingNetwork) {
    std::puts("no changes");
  } else if (dryRun) {
    std::puts("dry run: nothing written");
  } else {
    // For example, one change plus the network gives "committed: 1 key and the board reset".
    std::printf("committed: %zu %s%s\n", result.changes.size(), result.changes.size() == 1 ? "key" : "keys",
                result.completesPendingNetwork ? " and the board reset" : "");
  }
}

void reportRefusedFile(const Stop& stop, std::FILE* messages) {
  const char* path = stop.path.c_str();
  switch (stop.fileStage) {
    case Stop::FileStage::Open:
      // A nonzero error comes from a failed system call. Zero means the file was refused for its
      // kind or size, and detail holds the reason.
      if (stop.error != 0) {
        const char* why = std::strerror(stop.error);
        std::fprintf(stderr, "fopen fail\n: %s\n%s: cannot open %s: %s\n", why, kTool, path, why);
      } else {
        std::fprintf(stderr, "%s: %s: %s\n", kTool, path, stop.detail.c_str());
      }
      // Files refused at opening were never read, so the format message is not printed for them.
      return;
    case Stop::FileStage::Read:
      std::fprintf(stderr, "%s: cannot read %s: %s\n", kTool, path, std::strerror(stop.error));
      break;
    case Stop::FileStage::Content:
      if (stop.line > 0) {
        // The compiler-style "path:line:" prefix replaces the tool name.
        std::fprintf(stderr, "%s:%d: %s\n", path, stop.line, stop.detail.c_str());
      } else {
        std::fprintf(stderr, "%s: %s\n", path, stop.detail.c_str());
      }
      break;
  }
  printFileFormat(messages);
}

void reportRefusedDocument(const Stop& stop) {
  std::fprintf(stderr, "%s: %s%s: %s\n", kTool, printable(stop.path).c_str(),
               stop.line > 0 ? (":" + std::to_string(stop.line)).c_str() : "", printable(stop.detail).c_str());
}

}  // namespace cli
