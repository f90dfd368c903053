// The command line of boxtool: which switch runs which job, in the order the
// switches are compared.
#include "boxtool/switches.h"

#include <array>
#include <cstring>

#include "boxtool/setup.h"
#include "boxtool/storage/blockdev.h"
#include "boxtool/storage/reconcile.h"
#include "boxtool/storage/sweep.h"

namespace box {
namespace {

using Job = void (*)(Sys&, const Args&);

struct Switch {
  const char* text;
  Job job;
};

constexpr std::array kSwitches = {
    Switch{"-2", storage::test_read_job},
    Switch{"-3", storage::check_mnt_job},
    Switch{"-3.1", storage::reread_all_job},
    Switch{"-4", storage::reread_sda_job},
    Switch{"-a", storage::reread_disk_job},
    Switch{"-b", media_folders_job},
    Switch{"-f", storage::chk_dir},
    Switch{"-rb", [](Sys& sys, const Args&) { sysrbt(sys); }},
    Switch{"-onetime_init", [](Sys& sys, const Args&) { onetime_init(sys); }},
};

}  // namespace

void dispatch(Sys& sys, const Args& args) {
  const char* first = args.at(1);
  if (first == nullptr) return;
  for (const Switch& s : kSwitches) {
    if (std::strcmp(first, s.text) == 0) s.job(sys, args);
  }
}

}  // namespace box
