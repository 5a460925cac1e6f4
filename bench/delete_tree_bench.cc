// DeleteFolderTree against `rm -rf` on the same tree, measured in one run. Prints the
// time ratio at two sizes, and the time per file, so that both the cost against the
// reference and the growth with the tree's size show.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/path.h"
#include "bench/support.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

void MakeTree(const std::string& root, int files) {
  const int per_folder = 100;
  for (int i = 0; i < files; ++i) {
    std::string dir = root + "/sub" + std::to_string(i / per_folder) + "/deeper";
    if (i % per_folder == 0) fs::create_directories(dir);
    std::ofstream(dir + "/file" + std::to_string(i) + ".dat") << "content " << i;
    if (i % 10 == 0) ::chmod((dir + "/file" + std::to_string(i) + ".dat").c_str(), 0444);
  }
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  kxtest::TestMachine machine;
  RequireMachine(machine.ok());
  const int rounds = 5;
  std::printf("%-8s %12s %12s %14s %8s   (medians of %d rounds)\n", "files", "tree (s)",
              "rm -rf (s)", "tree/file (us)", "ratio", rounds);
  for (int files : {10000, 100000}) {
    std::u16string windows = u"C:\\Bench\\Tree";
    std::string host = machine.Host(windows);
    std::string reference = machine.root() + "/../reference";
    std::vector<double> trees, rms, ratios;
    for (int round = 0; round < rounds; ++round) {
      MakeTree(host, files);
      MakeTree(reference, files);
      // Alternate which goes first, so that neither always meets a warmer cache.
      double tree = 0, rm = 0;
      for (int turn = 0; turn < 2; ++turn) {
        auto start = std::chrono::steady_clock::now();
        if ((turn == 0) == (round % 2 == 0)) {
          Kx::DeleteFolderTree(windows);
          tree = Seconds(start);
        } else {
          if (std::system(("rm -rf '" + reference + "'").c_str()) != 0) return 1;
          rm = Seconds(start);
        }
      }
      if (fs::exists(host)) {
        std::fprintf(stderr, "DeleteFolderTree left files behind\n");
        return 1;
      }
      trees.push_back(tree);
      rms.push_back(rm);
      ratios.push_back(tree / rm);
    }
    std::printf("%-8d %12.3f %12.3f %14.2f %8.2f\n", files, Median(trees), Median(rms),
                Median(trees) / files * 1e6, Median(ratios));
  }
  return 0;
}
