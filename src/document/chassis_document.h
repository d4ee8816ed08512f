// The chassis document against a chassis: checkout (read what a document holds from the
// chassis), and commit (write only the keys of a document that the chassis holds otherwise).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "document/document.h"
#include "transport/transport.h"

// Which parts of a chassis a checkout reads.
struct DocumentParts {
  bool network = true;
  bool streams = true;
  std::set<int> channels{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // The parts a document manages: those it holds a key of.
  static DocumentParts of(const qvr::doc::Document& document);
};

// Reads parts of the chassis at ip:port (found as how says) into a document, with its
// read-only facts. The channels of an absent card hold no key, only the fact.
qvr::doc::Document checkoutChassis(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                                   const DocumentParts& parts);

// What a commit found it cannot write before anything was sent (the chassis's state makes a
// key of the document meaningless, such as an advanced value for a channel in auto mode).
struct CommitRefused {
  std::string key;
  std::string problem;
};
using CommitResult = qvr::doc::CommitResult;
// Compares document with the chassis and writes what differs: each changed channel once
// (a partial advanced set merged with what the chassis holds), each changed streaming record
// once, the network blocks last (and the board reset only when they all hold), then reads
// back what it wrote. A dry run reads the chassis and writes nothing. Throws CommitRefused before any
// write. What it found and did goes into result as it goes, so that a run that stops early
// (a dead chassis, an interrupt) still tells whether anything was sent.
void commitDocument(DeviceLink& link, const char* ip, std::uint16_t port, Discovery how,
                    const qvr::doc::Document& document, bool dryRun, CommitResult& result);
