// The command line of boxtool: which switch runs which job, in the order the
// switches are compared.
#include "boxtool/switches.h"

#include <array>
#include <cstring>

#include "boxtool/flash/otp.h"
#include "boxtool/flash/probe.h"
#include "boxtool/flash/regions.h"
#include "boxtool/setup.h"
#include "boxtool/storage/blockdev.h"
#include "boxtool/storage/reconcile.h"
#include "boxtool/storage/sweep.h"
#include "boxtool/thumbnail/jobs.h"
#include "boxtool/websup/control.h"
#include "boxtool/websup/lookup.h"
#include "boxtool/websup/watchdog.h"
#include "boxtool/wireless/linkgate.h"
#include "boxtool/wireless/settings.h"

namespace box {
namespace {

using Job = void (*)(Sys&, const Args&);

// One row of the table. A row that doesn't set resident is a one-shot job, and its stop signals
// are left alone.
struct Switch {
  const char* text;
  Job job;
  // Runs for the box's whole life, ended only by a signal.
  bool resident = false;
};

// The texts are all different, so the order doesn't change which job is found; a second row with
// the same text would never be reached. The lambdas capture nothing, so they convert to Job, and
// some of them drop the arguments for functions that take only sys.
constexpr std::array kSwitches = {
    Switch{"-1", [](Sys& sys, const Args& args) { wireless::getWlBssInfo(sys, args); }},
    Switch{"-2", storage::test_read_job},
    Switch{.text = "-3", .job = storage::check_mnt_job, .resident = true},
    Switch{"-3.1", storage::reread_all_job},
    Switch{"-4", storage::reread_sda_job},
    Switch{"-5", flash::probe_flash_job},
    Switch{"-6", flash::read_file_job},
    Switch{"-7", flash::probe_disk_job},
    Switch{"-8", flash::flush_job},
    Switch{"-9", flash::otp_job},
    Switch{"-a", storage::reread_disk_job},
    Switch{"-b", media_folders_job},
    Switch{.text = "-c", .job = websup::chk_web, .resident = true},
    Switch{"-d", websup::find_pid_job},
    Switch{"-e", thumb::legacy_scan_job},
    Switch{.text = "-f", .job = storage::chk_dir, .resident = true},
    Switch{"-g", wireless::change_default_SSID},
    Switch{"-h", wireless::change_default_WPA_PW},
    Switch{"-i", [](Sys& sys, const Args& args) { websup::close_webs_files(sys, args); }},
    Switch{.text = "-j", .job = websup::chk_web_isExist, .resident = true},
    Switch{"-rb", [](Sys& sys, const Args&) { sysrbt(sys); }},
    Switch{"-m", thumb::maintenance_job},
    Switch{"-o", [](Sys& sys, const Args&) { websup::reinit_webs(sys); }},
    Switch{"-h2b", flash::backup_job<flash::kHw>},
    Switch{"-d2b", flash::backup_job<flash::kDef>},
    Switch{"-c2b", flash::backup_job<flash::kCur>},
    Switch{"-b2h", flash::restore_job<flash::kHw>},
    Switch{"-b2d", flash::restore_job<flash::kDef>},
    Switch{"-b2c", flash::restore_job<flash::kCur>},
    Switch{"-onetime_init", [](Sys& sys, const Args&) { onetime_init(sys); }},
};

// The result points into kSwitches, which lives as long as the program, so callers may keep it. It
// is nullptr when no row matches.
const Switch* find(const Args& args) {
  const char* first = args.at(1);
  // Without a switch there is no text to compare, and strcmp must not be given a null pointer.
  if (first == nullptr) return nullptr;
  for (const Switch& s : kSwitches) {
    // The whole text must match, case included: "-3.1" doesn't stop at the "-3" row, and "-cj"
    // finds nothing.
    if (std::strcmp(first, s.text) == 0) return &s;
  }
  return nullptr;
}

}  // namespace

bool resident(const Args& args) {
  const Switch* s = find(args);
  // An unknown or absent switch counts as not resident, in line with dispatch, which runs nothing
  // for it.
  return s != nullptr && s->resident;
}

void dispatch(Sys& sys, const Args& args) {
  const Switch* s = find(args);
  if (s == nullptr) return;
  // The endless loops must end on a stop whatever their parent ignored; the
  // one-shot jobs keep what their caller chose.
  if (s->resident) sys.default_stop_signals();
  // This must stay the last step: the -f job, for one, never returns. The job gets the full
  // argument list, with the switch still at position 1.
  s->job(sys, args);
}

}  // namespace box
