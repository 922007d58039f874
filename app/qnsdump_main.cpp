// qnsdump FILE.qns: prints a record file (header, free lists, records, index)
// and checks its structure. Exit status 0 when the file is sound, 1 when
// inconsistencies were found (each is printed as "PROBLEM: ..."), 2 on usage
// errors or a file that cannot be read.
//
// Options: -q only the problems and the summary; -i the index entries but no
// records; -f list every free block.
#include <cstdio>
#include <cstring>

#include "store/inspect.h"

using namespace quen::store;

int main(int argc, char** argv) {
  InspectOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-q") == 0) {
      options.listRecords = false;
      options.listIndex = false;
    } else if (std::strcmp(argv[i], "-i") == 0) {
      options.listRecords = false;
    } else if (std::strcmp(argv[i], "-f") == 0) {
      options.listFree = true;
    } else if (!path) {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: qnsdump [-q] [-i] [-f] FILE.qns\n");
    return 2;
  }
  InspectResult r = InspectRecordFile(path, stdout, options);
  std::fflush(stdout);
  if (!r.opened) return 2;
  return r.problems ? 1 : 0;
}
