// The thumbnail jobs of the switch table: where -m and -e begin.
#include "boxtool/thumbnail/jobs.h"

#include "boxtool/thumbnail/classify.h"
#include "boxtool/thumbnail/generate.h"
#include "boxtool/thumbnail/legacy.h"
#include "boxtool/thumbnail/remove.h"

namespace box::thumb {

void maintenance_job(Sys& sys, const Args& args) {
  const char* folder = args.at(2);
  scan_photo_to_thumbnail(sys, folder, Sources::kPicturesAndPdfs);
  Thumbnail_del_chk(sys, folder, Sources::kPicturesAndPdfs);
  sys.shell(kDropCaches);
}

void legacy_scan_job(Sys& sys, const Args& args) { scan_photo(sys, args.at(2)); }

}  // namespace box::thumb
