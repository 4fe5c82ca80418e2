// Doubles of what the push controller asks of its neighbours: connection
// control's callback registration and address look-up, the manager's
// user-state callback and signed-in user count (the users of
// user_list_double.h in states 3 and 4), and a callout clock the test
// moves.  Include in exactly one source file of a test executable: it
// defines those entries, so the libraries' own are not linked.
// Its parts (callout_clock_double.h, ctl_net_double.h, ctl_user_double.h)
// may also be taken one by one beside the libraries' own entries.
#pragma once

#include "callout_clock_double.h"
#include "ctl_net_double.h"
#include "ctl_user_double.h"
