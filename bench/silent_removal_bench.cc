// A silent removal of a product with 20,000 more files, against `rm -rf` of a copy of the same
// tree in the same run: on a stand-in machine, and by the Windows build on a Wine machine
// (when the Windows build is there). The removal's time includes its two processes, the statistics
// record (the service is not reachable here, so the transport's time-out shows) and every
// other step; the ratio shows what the whole removal costs over deleting the files alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support.h"
#include "tests/support/run_tool.h"
#include "tests/support/wine_machine.h"

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void AddFiles(const std::string& root, int files) {
  for (int i = 0; i < files; ++i) {
    std::string dir = root + "/data/part" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir + "/page" + std::to_string(i) + ".bin") << "page " << i;
  }
}

// One round: a fresh machine (a copy of the Wine machine `wine_template` when given) with the
// product and `files` more files, removed silently, and `rm -rf` of a copy of the same tree.
// False when the removal did not complete.
bool Round(int files, const std::string& wine_template, double* removal, double* rm) {
  char pattern[] = "/tmp/kxbench.XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  std::string folder = pattern, machine = folder + "/machine";
  std::vector<std::string> create = {"create", machine};
  if (!wine_template.empty()) create.insert(create.end(), {"--wine", "--from", wine_template});
  if (kxtest::Kxmachine(create).exit_code != 0 ||
      kxtest::Kxmachine({"install-product", machine, "--no-display-name"}).exit_code != 0) {
    std::fprintf(stderr, "cannot prepare the machine\n");
    return false;
  }
  std::string root = machine + "/drive_c/Program Files (x86)/OrvaneRUZUrevivaer";
  AddFiles(root, files);
  std::string reference = folder + "/reference";
  fs::copy(root, reference, fs::copy_options::recursive);

  auto start = std::chrono::steady_clock::now();
  kxtest::ToolResult r = kxtest::Kxmachine(
      {"run", machine, "--wait-tree", "--",
       "C:\\Program Files (x86)\\OrvaneRUZUrevivaer\\1.4.1.7061\\uninstall.exe", "--s"});
  *removal = Seconds(start);
  bool done = r.exit_code == 1 && !fs::exists(root);
  if (!done) std::fprintf(stderr, "the removal did not complete (exit %d)\n", r.exit_code);
  start = std::chrono::steady_clock::now();
  if (std::system(("rm -rf '" + reference + "'").c_str()) != 0) done = false;
  *rm = Seconds(start);
  std::error_code ec;
  kxtest::StopWineMachine(machine);
  fs::remove_all(folder, ec);
  return done;
}

}  // namespace

int main() {
  const int files = 20000, rounds = 5;
  std::string why;
  const std::string wine = kxtest::WineTemplate(&why);
  if (wine.empty()) std::fprintf(stderr, "no Wine machine: %s\n", why.c_str());
  std::printf("%-36s %10s %10s %8s   (medians of %d rounds)\n", "", "removal(s)", "rm -rf(s)",
              "ratio", rounds);
  std::vector<std::string> kinds = {""};  // the stand-in machine
  if (!wine.empty()) kinds.push_back(wine);
  for (const std::string& kind : kinds) {
    std::vector<double> removals, rms, ratios;
    for (int i = 0; i < rounds; ++i) {
      double removal = 0, rm = 0;
      if (!Round(files, kind, &removal, &rm)) return 1;
      removals.push_back(removal);
      rms.push_back(rm);
      ratios.push_back(removal / rm);
    }
    std::printf("%-36s %10.3f %10.3f %8.2f\n",
                kind.empty() ? "silent removal, 20000 files" : "under Wine (Windows build)",
                Median(removals), Median(rms), Median(ratios));
  }
  return 0;
}
