// vtloop: the tests' loop devices for shell scripts (the benchmarks), through
// the same LoopAttach the test programs use.
//
//   vtloop attach [--sector-size N] [--partitions] [--read-only] [--direct-io]
//                 [--offset BYTES] [--size-limit BYTES] IMAGE
//       prints /dev/loopN once the kernel reports it as asked (with
//       --partitions, a node for every partition of the image's table)
//   vtloop partitions DEVICE IMAGE [N]
//       brings the kernel's partitions in line with the table written
//       through DEVICE and waits for their nodes (and partition N)
//   vtloop detach DEVICE IMAGE
//       detaches DEVICE while it is attached over IMAGE, and waits until
//       the kernel has let it go
// Exit status 0 on success, 1 on failure (the reason on standard error),
// 2 for usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/LoopAttach.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: vtloop attach [--sector-size N] [--partitions] [--read-only] [--direct-io]\n"
          "                     [--offset BYTES] [--size-limit BYTES] IMAGE\n"
          "       vtloop partitions DEVICE IMAGE [N]\n"
          "       vtloop detach DEVICE IMAGE\n");
  return 2;
}

bool Number(const char* text, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  *value = strtoull(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

int Fail(const std::string& what) {
  fprintf(stderr, "vtloop: %s\n", what.c_str());
  return 1;
}

int Attach(int argc, char** argv) {
  testutil::LoopRequest request;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    uint64_t value = 0;
    const bool hasValue = i + 1 < argc && Number(argv[i + 1], &value);
    if (arg == "--partitions") {
      request.partitions = true;
    } else if (arg == "--read-only") {
      request.readOnly = true;
    } else if (arg == "--direct-io") {
      request.directIo = true;
    } else if (arg == "--sector-size" && hasValue) {
      request.sectorSize = static_cast<int>(value);
      ++i;
    } else if (arg == "--offset" && hasValue) {
      request.offset = value;
      ++i;
    } else if (arg == "--size-limit" && hasValue) {
      request.sizeLimit = value;
      ++i;
    } else if (i == argc - 1 && arg[0] != '-') {
      request.image = arg;
    } else {
      return Usage();
    }
  }
  if (request.image.empty()) return Usage();
  testutil::AttachedLoop loop;
  std::string error;
  if (!testutil::AttachLoop(request, &loop, &error)) return Fail(error);
  if (!loop.note.empty()) fprintf(stderr, "vtloop: %s\n", loop.note.c_str());
  printf("%s\n", loop.path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "attach") return Attach(argc - 2, argv + 2);
  if ((command == "partitions" && (argc == 4 || argc == 5)) || (command == "detach" && argc == 4)) {
    testutil::AttachedLoop loop;
    if (!testutil::FindAttachedLoop(argv[2], argv[3], &loop)) {
      if (command == "detach") return 0;  // not (or no longer) attached over IMAGE: nothing of ours
      return Fail(std::string(argv[2]) + " is not attached over " + argv[3]);
    }
    std::string error;
    if (command == "detach") return testutil::DetachLoop(&loop, &error) ? 0 : Fail(error);
    uint64_t number = 0;
    if (argc == 5 && !Number(argv[4], &number)) return Usage();
    return testutil::SettleLoopPartitions(loop, static_cast<int>(number), &error) ? 0 : Fail(error);
  }
  return Usage();
}
