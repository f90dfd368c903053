// Fuzzes the name classification: any byte string gets one of the five
// classes under both extension tables, the name is left as it was, and the
// upper-case copy is always released.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boxtool/thumbnail/classify.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  box::fuzz::Input in(data, size);
  const std::string name = in.text();
  const std::string before = name;
  using namespace box::thumb;
  for (const char* const* table : {find_name, find_name_new}) {
    const uint8_t c = chk_name(name.c_str(), skip_name, table);
    if (c != NAME_OTHER && c != NAME_SKIP && c != NAME_THUMB_DIR && c != NAME_PHOTO && c != NAME_PDF) std::abort();
    if (c == NAME_PDF && table == find_name) std::abort();
    if ((c == NAME_PHOTO || c == NAME_PDF) && name.find('.', 1) == std::string::npos) std::abort();
  }
  if (name != before) std::abort();
  char* upper = strupr(name.c_str());
  if (upper != nullptr) {
    if (std::strlen(upper) != std::strlen(name.c_str())) std::abort();
    std::free(upper);
  }
  return 0;
}
