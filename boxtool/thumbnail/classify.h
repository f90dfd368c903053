// Tells, from a folder entry's name alone, what it is to the thumbnail walks:
// a name never looked into, the thumbnail folder, a picture, a PDF, or other.
#pragma once

#include <cstdint>

namespace box::thumb {

// The walks act on the class by number: 5, 6, and 10 or more.
inline constexpr uint8_t NAME_OTHER = 0;
inline constexpr uint8_t NAME_SKIP = 5;
inline constexpr uint8_t NAME_THUMB_DIR = 6;
inline constexpr uint8_t NAME_PHOTO = 10;
inline constexpr uint8_t NAME_PDF = 11;

// Name tables end with a null entry. Skip names are whole names, compared
// exactly; extensions are upper case with their dot.
inline constexpr const char* skip_name[] = {"System Volume Information", "Recycled", "$RECYCLE.BIN", nullptr};
inline constexpr const char* find_name[] = {".JPEG", ".JPG", nullptr};
inline constexpr const char* find_name_new[] = {".JPEG", ".JPG", ".PDF", nullptr};

// The sources a job gives thumbnails, or keeps them for: pictures alone
// (find_name), or PDFs too (find_name_new).
enum class Sources : bool { kPictures, kPicturesAndPdfs };

// The class of one path component, against a skip table and an extension
// table (".PDF" in it makes a match a PDF).
uint8_t chk_name(const char* name, const char* const* skip, const char* const* extensions);

// A heap copy of text with the ASCII letters a-z in upper case; every other
// byte, those from 0x80 up included, unchanged. The caller frees it; nullptr
// when no memory is left.
char* strupr(const char* text);

}  // namespace box::thumb
