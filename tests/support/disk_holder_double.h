// A disk holder in place of the daemon's power control, for the libraries
// that hold the disk: a count per holder name with the same answers (the
// new count; -1 for a null or empty name, a release of a holder at 0 and,
// on demand, every acquisition, as when the holder table is full), and
// every call recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyk::test::disk_holder {

// Installs the double with no holder counted, nothing recorded and
// acquisitions accepted.
void install();
// Every call answers -1 again, as before the daemon's power control starts.
void uninstall();

int32_t count(const std::string& holder);
// "acquire <holder> <answer>" and "release <holder> <answer>", in order.
std::vector<std::string> record();
void clearRecord();
void refuseAcquisitions(bool refuse);

}  // namespace vyk::test::disk_holder
