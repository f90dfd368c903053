// Replays fuzz inputs without libFuzzer: every file named on the command line,
// or every file of the folders named. Used to run the corpora under the
// sanitizers of a gcc build.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
int replay(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 1;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int inputs = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) return 1;
    if (!S_ISDIR(st.st_mode)) {
      inputs += replay(argv[i]) == 0;
      continue;
    }
    DIR* dir = opendir(argv[i]);
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') inputs += replay(std::string(argv[i]) + "/" + e->d_name) == 0;
    }
    closedir(dir);
  }
  std::printf("replayed %d inputs\n", inputs);
  return inputs > 0 ? 0 : 1;
}
