// Loopback requests to the web server webs: its endpoint, and the -i request
// that has it close the files held under a name.
#pragma once

#include "boxtool/shared.h"

namespace box::websup {

// Connects a TCP socket to webs on 127.0.0.1 port 80: 0, or -1 with errno.
int connect_webs(Sys& sys, int fd);

// Asks webs to close the files it holds under the name at position 2. A name
// that is missing, longer than 81 characters or holds a blank or a control
// character is not sent. Returns 0 when the request was written, else -1.
int close_webs_files(Sys& sys, const Args& args);  // -i

}  // namespace box::websup
