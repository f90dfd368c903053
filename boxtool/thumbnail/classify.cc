// Tells, from a folder entry's name alone, what it is to the thumbnail walks.
#include "boxtool/thumbnail/classify.h"

#include <cstdlib>
#include <cstring>

namespace box::thumb {

char* strupr(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  // Plain ASCII, whatever the locale: names on the card are bytes.
  for (char* p = copy; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return copy;
}

uint8_t chk_name(const char* name, const char* const* skip, const char* const* extensions) {
  if (std::strcmp(name, ".thumbnail") == 0) return NAME_THUMB_DIR;
  if (name[0] == '.') return NAME_SKIP;
  for (const char* const* s = skip; *s != nullptr; ++s) {
    if (std::strcmp(name, *s) == 0) return NAME_SKIP;
  }
  // The extension starts at the last dot after the first character.
  const char* dot = name + std::strlen(name);
  while (dot > name && *dot != '.') --dot;
  if (dot == name) return NAME_OTHER;
  char* upper = strupr(dot);
  if (upper == nullptr) return NAME_OTHER;  // neither a picture nor a name to skip
  uint8_t cls = NAME_OTHER;
  for (const char* const* e = extensions; *e != nullptr; ++e) {
    if (std::strcmp(upper, *e) == 0) {
      cls = std::strcmp(*e, ".PDF") == 0 ? NAME_PDF : NAME_PHOTO;
      break;
    }
  }
  std::free(upper);
  return cls;
}

}  // namespace box::thumb
