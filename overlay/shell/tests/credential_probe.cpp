// Times the credential store's calls in the session it runs in (tests/support/run-with-keyring.sh
// makes one):
//   credential_probe [ROUNDS]
// prints the fastest, median and slowest store and lookup, and whether they succeeded;
//   credential_probe --lookup ENTRY
// prints one entry's secret, or why there is none.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/credentials.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(const char* what, std::vector<double> ms, int ok) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-7s ok %d/%zu  min %.1f ms  median %.1f ms  max %.1f ms\n", what, ok, ms.size(),
              ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--lookup") {
    auto found = qlm::shell::secret_service_lookup(argv[2]);
    if (!found) std::printf("error: %s\n", found.error().message.c_str());
    else if (!found.value()) std::printf("no entry\n");
    else std::printf("secret: %s\n", found.value()->c_str());
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::vector<double> store_ms, lookup_ms;
  int stored = 0, found = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (qlm::shell::secret_service_store("com.quillmoor.probe", "token-" + std::to_string(i))) ++stored;
    auto t1 = Clock::now();
    auto read = qlm::shell::secret_service_lookup("com.quillmoor.probe");
    auto t2 = Clock::now();
    if (read && read.value()) ++found;
    store_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    lookup_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  report("store", store_ms, stored);
  report("lookup", lookup_ms, found);
  return 0;
}
