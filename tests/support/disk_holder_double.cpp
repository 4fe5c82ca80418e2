/*
 * Stands in for the disk holder calls. One process-wide State behind a mutex holds a count per
 * holder, a log of calls and a refusal flag. acquire and release reach the library through kCalls,
 * and the test helpers read or reset that same State. install clears the State before installing,
 * so each test starts from zero.
 */
#include "support/disk_holder_double.h"

#include <map>
#include <mutex>

#include "platform/disk_holder.h"

namespace vyk::test::disk_holder {

namespace {

struct State {
  std::mutex lock;
  std::map<std::string, int32_t> counts;
  std::vector<std::string> record;
  bool refuse = false;
};

State& state() {
  // A function-local static is created on first use and outlives install and uninstall.
  static State s;
  return s;
}

int32_t acquire(const char* holder) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  int32_t answer = -1;
  // operator[] adds an absent holder at 0 before the increment: two acquisitions of "a" answer 1,
  // then 2; while refusing, the answer is -1 and the count stays.
  if (holder != nullptr && holder[0] != '\0' && !s.refuse) answer = ++s.counts[holder];
  // Every call is logged, refused ones included; a null name appears as "(null)".
  s.record.push_back("acquire " + std::string(holder != nullptr ? holder : "(null)") + " " + std::to_string(answer));
  return answer;
}

int32_t release(const char* holder) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  int32_t answer = -1;
  if (holder != nullptr && holder[0] != '\0') {
    auto it = s.counts.find(holder);
    // Example: a count of 1 releases to 0 and answers 0; an unknown holder or one at 0 answers -1
    // and stays as it was.
    if (it != s.counts.end() && it->second > 0) answer = --it->second;
  }
  s.record.push_back("release " + std::string(holder != nullptr ? holder : "(null)") + " " + std::to_string(answer));
  return answer;
}

const VykDiskHolderCalls kCalls = {acquire, release};

}  // namespace

void install() {
  State& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.counts.clear();
    s.record.clear();
    s.refuse = false;
  }
  vykDiskHolderInstall(&kCalls);
}

// State is left as it was, so count and record keep their last values until the next install.
void uninstall() { vykDiskHolderInstall(nullptr); }

int32_t count(const std::string& holder) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.counts.find(holder);
  return it != s.counts.end() ? it->second : 0;
}

std::vector<std::string> record() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.record;
}

void clearRecord() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.record.clear();
}

void refuseAcquisitions(bool refuse) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.refuse = refuse;
}

}  // namespace vyk::test::disk_holder
