// Classification of entry names against the skip and extension tables.
#include "boxtool/thumbnail/classify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace box::thumb {
namespace {

// Each name runs against both extension tables, so a row with two different classes shows what
// ".PDF" in the table changes. The rows follow the order of the tests in chk_name, where the first
// rule that applies decides: ".jpg" is skipped as a hidden name and never reaches the extension
// test.
TEST(ChkName, RulesInOrderWithBothExtensionTables) {
  struct Case {
    const char* name;
    uint8_t pictures;  // with find_name
    uint8_t with_pdf;  // with find_name_new
  };
  const Case cases[] = {
      // The thumbnail folder, exactly.
      {".thumbnail", NAME_THUMB_DIR, NAME_THUMB_DIR},
      {".Thumbnail", NAME_SKIP, NAME_SKIP},
      {".thumbnails", NAME_SKIP, NAME_SKIP},
      {".thumbnail.jpg", NAME_SKIP, NAME_SKIP},
      // Hidden names, before any extension test.
      {".", NAME_SKIP, NAME_SKIP},
      {"..", NAME_SKIP, NAME_SKIP},
      {".x.jpg", NAME_SKIP, NAME_SKIP},
      {".jpg", NAME_SKIP, NAME_SKIP},
      {".pdf", NAME_SKIP, NAME_SKIP},
      // The skip table: whole names, case counts.
      {"System Volume Information", NAME_SKIP, NAME_SKIP},
      {"Recycled", NAME_SKIP, NAME_SKIP},
      {"$RECYCLE.BIN", NAME_SKIP, NAME_SKIP},
      {"RECYCLED", NAME_OTHER, NAME_OTHER},
      {"$recycle.bin", NAME_OTHER, NAME_OTHER},
      {"Recycled.jpg", NAME_PHOTO, NAME_PHOTO},
      {"System Volume Information ", NAME_OTHER, NAME_OTHER},
      // Extensions in any case; only the text after the last dot counts.
      {"photo.jpg", NAME_PHOTO, NAME_PHOTO},
      {"PHOTO.JPG", NAME_PHOTO, NAME_PHOTO},
      {"photo.Jpeg", NAME_PHOTO, NAME_PHOTO},
      {"a..jPeG", NAME_PHOTO, NAME_PHOTO},
      {"holiday.jpg", NAME_PHOTO, NAME_PHOTO},
      {"photo.jpe", NAME_OTHER, NAME_OTHER},
      {"photo.jpg.bak", NAME_OTHER, NAME_OTHER},
      {"photo.jpg ", NAME_OTHER, NAME_OTHER},
      {"photo.", NAME_OTHER, NAME_OTHER},
      {"photo", NAME_OTHER, NAME_OTHER},
      {"jpg", NAME_OTHER, NAME_OTHER},
      {"", NAME_OTHER, NAME_OTHER},
      {"notes.txt", NAME_OTHER, NAME_OTHER},
      {"report.pdf", NAME_OTHER, NAME_PDF},
      {"archive.tar.PDF", NAME_OTHER, NAME_PDF},
      {"report.Pdf", NAME_OTHER, NAME_PDF},
      {"report.pdf.jpg", NAME_PHOTO, NAME_PHOTO},
      {"x.pdfx", NAME_OTHER, NAME_OTHER},
      // Bytes from 0x80 up pass unchanged; only ASCII letters are folded.
      {"\xc3\xa4\xff\x80.jpg", NAME_PHOTO, NAME_PHOTO},
      {"Urlaub \xe4.JPG", NAME_PHOTO, NAME_PHOTO},
      {"x.\xc3\xa4jpg", NAME_OTHER, NAME_OTHER},
      {"x.j\xd0g", NAME_OTHER, NAME_OTHER},
      // Names are data.
      {"$(touch x);.jpg", NAME_PHOTO, NAME_PHOTO},
      {"-dt.jpg", NAME_PHOTO, NAME_PHOTO},
      {"line\nfeed.JPG", NAME_PHOTO, NAME_PHOTO},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chk_name(c.name, skip_name, find_name), c.pictures) << '"' << c.name << '"';
    EXPECT_EQ(chk_name(c.name, skip_name, find_name_new), c.with_pdf) << '"' << c.name << '"';
  }
}

// Own tables show which rules come from the arguments and which are built in.
TEST(ChkName, UsesOnlyTheTablesItIsGiven) {
  const char* const skip[] = {"DCIM", nullptr};
  const char* const extensions[] = {".PNG", ".PDF", nullptr};
  const char* const none[] = {nullptr};
  EXPECT_EQ(chk_name("DCIM", skip, extensions), NAME_SKIP);
  // "Recycled" is skipped only when the table given names it; here it has no extension either and
  // ends as other.
  EXPECT_EQ(chk_name("Recycled", skip, extensions), NAME_OTHER);
  // Any match but ".PDF" gives NAME_PHOTO, so a new extension in a table is classed as a picture
  // without a change to chk_name.
  EXPECT_EQ(chk_name("x.png", skip, extensions), NAME_PHOTO);
  EXPECT_EQ(chk_name("x.jpg", skip, extensions), NAME_OTHER);
  EXPECT_EQ(chk_name("x.pdf", skip, extensions), NAME_PDF);
  EXPECT_EQ(chk_name("x.jpg", none, none), NAME_OTHER);
  // The two dot rules come before both tables, so they hold even when the tables have nothing but
  // their null end.
  EXPECT_EQ(chk_name(".thumbnail", none, none), NAME_THUMB_DIR);
  EXPECT_EQ(chk_name(".hidden", none, none), NAME_SKIP);
}

// The extension is folded in a heap copy, so the caller can still open the file by the name it
// passed in.
TEST(ChkName, LeavesTheNameAsItWas) {
  char name[] = "photo.jpg";
  EXPECT_EQ(chk_name(name, skip_name, find_name), NAME_PHOTO);
  EXPECT_STREQ(name, "photo.jpg");
}

TEST(Strupr, FoldsAsciiLettersOnlyIntoAFreshCopy) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\x841z"
  // would be read as one escape, \x841.
  const char* text = "abc-\xc3\x84" "1z";
  char* upper = strupr(text);
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(upper, text);
  EXPECT_STREQ(upper, "ABC-\xc3\x84" "1Z");
  EXPECT_STREQ(text, "abc-\xc3\x84" "1z");
  std::free(upper);

  // Every byte value: a-z become A-Z, the rest stay.
  std::string all;
  // Starts at 1 because a zero byte would end the string, which leaves 255 bytes.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  upper = strupr(all.c_str());
  ASSERT_NE(upper, nullptr);
  ASSERT_EQ(std::strlen(upper), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const char c = all[i];
    // Index 0 holds byte 1, hence i + 1 in the message. Where char is signed, bytes from 0x80 up
    // are negative and fall below 'a', so they are expected unchanged; both sides widen to int in
    // the same way.
    EXPECT_EQ(upper[i], c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) << "byte " << i + 1;
  }
  std::free(upper);

  // Empty text still gets a block of one byte for its end, so nullptr means only that memory ran
  // out, and the caller has a copy to free here too.
  upper = strupr("");
  ASSERT_NE(upper, nullptr);
  EXPECT_STREQ(upper, "");
  std::free(upper);
}

}  // namespace
}  // namespace box::thumb
