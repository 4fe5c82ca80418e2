// The console's output side: report lines on standard error with the local
// date, the link number of the report type and the bytes in Base64; a pool
// of 16 waiting reports; order kept across reporting threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base64_decode.h"
#include "shell/xom_core/libvzq/libvzq.h"
#include "std_streams.h"

namespace {

int32_t noCallback(int32_t, uint32_t, void*) { return 0; }
int gContext = 1;

struct Line {
  std::string link;   // "" when the line has none
  std::string bytes;  // decoded
};

// The report lines of standard error, others (debug lines) left out.
std::vector<Line> reportLines(const std::string& err, std::vector<std::string>* bad = nullptr) {
  static const std::regex kLine(
      R"(^\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})\] (\d*),([A-Za-z0-9+/=]*)$)");
  std::vector<Line> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, kLine)) {
      if (bad && !l.empty() && l[0] == '[' && l.find("][") == std::string::npos) bad->push_back(l);
      continue;
    }
    Line r;
    r.link = m[8].str();
    if (!vzqtest::base64Decode(m[9].str(), &r.bytes) && bad) bad->push_back(l);
    out.push_back(r);
  }
  return out;
}

class ConsoleOutput : public ::testing::Test {
 protected:
  // Runs `body` with the console started and standard error captured;
  // returns what was written to standard error.
  template <class F>
  std::string withConsole(F body, size_t wantLines) {
    vzqtest::StdStreams io;
    EXPECT_EQ(vykVzqInit(noCallback, &gContext), 0);
    body();
    io.waitFor([&](const std::string&, const std::string& err) {
      return reportLines(err).size() >= wantLines;
    });
    EXPECT_EQ(vykVzqTerm(), 0);
    return io.err();
  }
};

TEST_F(ConsoleOutput, LinkNumberByReportType) {
  const struct {
    uint32_t type;
    const char* link;
  } cases[] = {{0, "4"}, {1, "5"}, {2, "1"}, {3, "2"}, {4, "3"},
               {5, "6"}, {6, "7"}, {7, ""},  {9, ""}};
  const std::string err = withConsole(
      [&] {
        for (const auto& c : cases) {
          const std::string payload = "abc" + std::to_string(c.type);
          ASSERT_EQ(vykVzqReport(c.type, payload.data(), payload.size()), 0);
        }
      },
      std::size(cases));
  std::vector<std::string> bad;
  const auto lines = reportLines(err, &bad);
  EXPECT_TRUE(bad.empty()) << err;
  ASSERT_EQ(lines.size(), std::size(cases)) << err;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    EXPECT_EQ(lines[i].link, cases[i].link);
    EXPECT_EQ(lines[i].bytes, "abc" + std::to_string(cases[i].type));
  }
  EXPECT_NE(err.find(",YWJjMA==\n"), std::string::npos) << err;
}

TEST_F(ConsoleOutput, DateIsLocalTimeNow) {
  // The clock the report reads; time() reads a coarser one, which may still
  // be a second behind it.
  const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  const time_t before = now();
  const std::string err = withConsole([] { vykVzqReport(0, "x", 1); }, 1);
  const time_t after = now();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{3}\] )")))
      << err;
  struct tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  t.tm_isdst = -1;
  const time_t written = mktime(&t);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

TEST_F(ConsoleOutput, SizeLimits) {
  std::string full(256, '\0');
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>(i);
  const std::string err = withConsole(
      [&] {
        EXPECT_EQ(vykVzqReport(6, full.data(), 256), 0);
        EXPECT_EQ(vykVzqReport(6, full.data(), 257), VYK_VZQ_ERROR_INVALID_PARAM);
        EXPECT_EQ(vykVzqReport(6, nullptr, 10), VYK_VZQ_ERROR_INVALID_PARAM);
        EXPECT_EQ(vykVzqReport(6, full.data(), 0), VYK_VZQ_ERROR_INVALID_PARAM);
      },
      1);
  const auto lines = reportLines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0].bytes, full);
  // 256 bytes give 344 characters of text.
  const size_t comma = err.find("] 7,");
  ASSERT_NE(comma, std::string::npos);
  EXPECT_EQ(err.find('\n', comma) - (comma + 4), 344u);
  // Before initialisation: not initialised.
  EXPECT_EQ(vykVzqReport(6, full.data(), 1), VYK_VZQ_ERROR_NOT_INITIALIZED);
}

TEST_F(ConsoleOutput, SeventeenthWaitingReportIsRefused) {
  std::string err;
  int32_t seventeenth = 0;
  std::vector<int32_t> accepted;
  {
    vzqtest::StdStreams io(/*drainErr=*/false);
    // Fill standard error's pipe so that the output thread blocks on its
    // first line and holds that report.
    ASSERT_GE(fcntl(2, F_SETPIPE_SZ, 4096), 4096);
    const int size = fcntl(2, F_GETPIPE_SZ);
    const std::string filler = std::string(static_cast<size_t>(size) - 1, '.') + "\n";
    ASSERT_EQ(write(2, filler.data(), filler.size()), size);
    ASSERT_EQ(vykVzqInit(noCallback, &gContext), 0);
    for (int i = 0; i < 16; ++i) {
      const std::string payload = "report" + std::to_string(i);
      accepted.push_back(vykVzqReport(1, payload.data(), payload.size()));
    }
    // The refusal is logged on standard error too, so start reading it a
    // little later to let the refusal happen while the thread is held.
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      io.startErrDrain();
    });
    seventeenth = vykVzqReport(1, "report16", 8);
    later.join();
    io.waitFor([](const std::string&, const std::string& e) { return reportLines(e).size() >= 16; });
    EXPECT_EQ(vykVzqTerm(), 0);
    err = io.err();
  }
  for (int32_t rc : accepted) EXPECT_EQ(rc, 0);
  EXPECT_EQ(seventeenth, VYK_VZQ_ERROR_QUEUE_FULL);
  EXPECT_NE(err.find("emptyTaskList is Empty"), std::string::npos);
  const auto lines = reportLines(err);
  ASSERT_EQ(lines.size(), 16u) << err;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lines[i].bytes, "report" + std::to_string(i));
}

TEST_F(ConsoleOutput, OrderKeptWithEightReporters) {
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::atomic<int> refused{0};
  const std::string err = withConsole(
      [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([t, &refused] {
            for (int i = 0; i < kEach; ++i) {
              const std::string payload = std::to_string(t) + ":" + std::to_string(i);
              // A full pool refuses; the reporter tries again.
              while (vykVzqReport(2, payload.data(), payload.size()) == VYK_VZQ_ERROR_QUEUE_FULL) {
                ++refused;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
            }
          });
        }
        for (auto& th : threads) th.join();
      },
      kThreads * kEach);
  const auto lines = reportLines(err);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    const size_t colon = l.bytes.find(':');
    ASSERT_NE(colon, std::string::npos) << l.bytes;
    const int t = std::stoi(l.bytes.substr(0, colon));
    const int i = std::stoi(l.bytes.substr(colon + 1));
    EXPECT_EQ(i, next[t]) << "reporter " << t << " out of order";
    next[t] = i + 1;
    EXPECT_EQ(l.link, "1");
  }
}

}  // namespace
