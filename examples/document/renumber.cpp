// Checks out a chassis's document, gives one channel a new program number, and commits it:
// only that key is written. Run twice, the second commit finds nothing to write.
//   renumber ip channel number
#include <qvr/chassis.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ip channel program-number\n", argv[0]);
    return 1;
  }
  qvr::Chassis chassis(argv[1]);
  qvr::Result<qvr::doc::Document> checkout = chassis.checkout();
  for (const qvr::Stop& stop : checkout.stops) std::fprintf(stderr, "checkout: %s\n", qvr::to_string(stop).c_str());
  if (!checkout.ok()) return 2;

  qvr::doc::Document wanted = checkout.value;
  const int channel = std::stoi(argv[2]);
  const qvr::doc::Key key = qvr::doc::Key::of(qvr::doc::FieldId::program_number, channel);
  const qvr::doc::Canonical value = qvr::doc::canonical(*key.field, argv[3]);
  if (!value.value) {
    std::fprintf(stderr, "program number %s: %s\n", argv[3], value.problem.c_str());
    return 1;
  }
  wanted.values[key] = qvr::doc::Value{*value.value, 0};

  const qvr::Result<qvr::doc::CommitResult> commit = chassis.commit(wanted, qvr::CommitOptions{});
  if (!commit.ok()) std::fprintf(stderr, "commit: %s\n", commit.message().c_str());
  for (const qvr::doc::Difference& d : commit.value.changes) {
    std::printf("%s: %s -> %s\n", qvr::doc::keyName(d.key).c_str(), d.chassis.c_str(), d.file.c_str());
  }
  if (commit.value.changes.empty()) std::printf("no changes\n");
  return commit.ok() && commit.value.left.empty() ? 0 : 2;
}
