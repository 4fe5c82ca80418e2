// Package downloads run by the engine's workers with pre-sizing that works
// (ftruncate) and a recording installer: an add-on from a ".pkg" URL and
// from a ".json" manifest over split pieces, the automatic kind settling
// its sub type, sizes off the 64 KiB grid, refusals (content id, free
// space), a cancel in the middle of the copy and the next attempt, the
// engine's end at each step of a download (and just before one) and the
// next start, and a cancel refused while installing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>

#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/task/ese_job_queue.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_param_transaction.h"
#include "common_lib/vuru/core/task/ese_progress.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_ozm_resolver.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_cancel.h"
#include "common_lib/vuru/core/transfer/eseBase/netctl_double.h"
#include "download_fixture.h"
#include "support/child_run.h"
#include "support/data_root.h"
#include "support/file_call_hooks.h"
#include "support/gate.h"
#include "support/pkg_fixture.h"
#include "support/pkg_installer_double.h"
#include "support/server_process.h"
#include "support/ufs_presize_double.h"
#include "support/wait.h"

namespace vyk::test::download {
namespace {

namespace pkg = vyk::test::pkg;

constexpr int32_t kStopWithoutError = static_cast<int32_t>(0x80990081u);
constexpr int32_t kNotTheContent = static_cast<int32_t>(0x80990038u);
constexpr int32_t kNoSpace = static_cast<int32_t>(0x80990039u);
constexpr int32_t kNotAllowed = static_cast<int32_t>(0x80990007u);
const std::string kContentId = "UP0001-ABCD12345_00-GAMEPACKAGE00001";

class PkgTest : public DownloadTest {
 protected:
  void SetUp() override {
    installer::reset();
    DownloadTest::SetUp();
  }
  std::string package(pkg::Type type, uint64_t body, const std::string& contentId = kContentId) {
    pkg::Blueprint b;
    b.type = type;
    b.contentId = contentId;
    b.bodySize = body;
    b.chunkTables = false;
    return pkg::build(b);
  }
  int32_t registerAddon(const std::string& path, const std::string& contentId = kContentId) {
    return registerAddonAt(url(path), contentId);
  }
  int32_t registerAddonAt(const std::string& u, const std::string& contentId = kContentId) {
    VykVuruDownloadParam p{registration::kUser, 5, contentId.c_str(), u.c_str(), "An add-on", "/icon.png", "SKU", 0,
                           nullptr};
    int32_t id = -1;
    EXPECT_EQ(vykVuruDownloadRegisterTaskAddcont(&p, &id), 0);
    return id;
  }
  int32_t registerAuto(const std::string& path) {
    const std::string u = url(path);
    VykVuruDownloadParam p{registration::kUser, 5, kContentId.c_str(), u.c_str(), "A package", "/icon.png", "SKU", 0,
                           nullptr};
    int32_t id = -1;
    EXPECT_EQ(vykVuruDownloadRegisterTask(&p, &id), 0);
    return id;
  }
  static bool allBlocks(const std::string& bitmapPath, uint64_t size) {
    ese::EseQavelBitmap bitmap;
    return bitmap.open(bitmapPath.c_str()) == 0 && bitmap.IsBlockEnabled(0, size);
  }
  // The task ended downloaded without an error, its add-on the source's
  // bytes with every block claimed.
  void expectDownloadedWhole(int32_t id, const std::string& bytes) {
    EXPECT_EQ(task(id)->getRunStatus(), 3);
    EXPECT_EQ(task(id)->getErrorResult(), 0);
    EXPECT_TRUE(root_.read(folder(id) + "/ac.pkg") == bytes);
    EXPECT_TRUE(allBlocks(folder(id) + "/ac.pbm", bytes.size()));
  }
  // The requests naming `path`, each with where its range starts (-1 for
  // a request without a range).
  std::vector<std::pair<std::string, int64_t>> asked(const std::string& path) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const std::string& line : requests()) {
      if (line.find(path) == std::string::npos) continue;
      const size_t at = line.find("range=[bytes=");
      out.emplace_back(line, at == std::string::npos ? -1 : std::strtoll(line.c_str() + at + 13, nullptr, 10));
    }
    return out;
  }
};

TEST_F(PkgTest, AnAddonFromAPkgUrlArrivesWhole) {
  serve();
  const std::string bytes = package(pkg::Type::kAddon, 5 * 65536 + 1000);
  root_.write("/www/ac1.pkg", bytes);
  int32_t id = registerAddon("/ac1.pkg");
  ASSERT_TRUE(settle(id));
  ese::EseTask* t = task(id);
  // This host's installer does not say the add-on may be installed: the
  // task stops without error, the package downloaded.
  EXPECT_EQ(t->getState(), kStopped);
  EXPECT_EQ(t->getRunStatus(), 3);
  EXPECT_EQ(t->getErrorResult(), 0);
  const std::string out = folder(id) + "/ac.pkg";
  EXPECT_TRUE(root_.read(out) == bytes);
  EXPECT_EQ(text(id, 5001), out);
  EXPECT_EQ(text(id, 5009), folder(id) + "/ac.pbm");
  EXPECT_EQ(i32(id, 5004), 1);
  EXPECT_EQ(u64(id, 5002), bytes.size());
  EXPECT_EQ(u64(id, 5003), bytes.size());
  EXPECT_TRUE(allBlocks(out.c_str() == nullptr ? "" : folder(id) + "/ac.pbm", bytes.size()));
  const std::string manifest = text(id, 5008);
  EXPECT_EQ(manifest, "{\"numberOfSplitFiles\":1,\"pieces\":[{\"fileOffset\":0,\"fileSize\":" +
                          std::to_string(bytes.size()) + ",\"url\":\"" + url("/ac1.pkg") + "\"}]}");
  EXPECT_EQ(installer::calls(), std::vector<std::string>{"CanInstallGameAc " + kContentId});
  // Every request carried the query.
  for (const std::string& line : requests()) EXPECT_NE(line.find("?downloadId="), std::string::npos) << line;

  // Started again: the manifest and header are not fetched again, the
  // install is asked again.
  installer::g_answers["CanInstallGameAc"] = 0;
  installer::g_answers["Install"] = 0;
  installer::g_mayInstall = true;
  const size_t before = requests().size();
  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(t->getState(), kFinished);
  EXPECT_EQ(t->getRunStatus(), 4);
  EXPECT_EQ(requests().size(), before);
  EXPECT_EQ(text(id, 5008), manifest);
  std::vector<std::string> calls = installer::calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "Install " + out);
}

TEST_F(PkgTest, AJsonManifestOverSplitPieces) {
  serve();
  const std::string bytes = package(pkg::Type::kAddon, 3 * 65536 + 4321);
  std::vector<pkg::Piece> pieces = pkg::split(bytes, {65536 + 100, 2 * 65536, bytes.size() - 3 * 65536 - 100});
  for (const pkg::Piece& p : pieces) root_.write("/www/" + p.name, p.bytes);
  root_.write("/www/ac2.json", pkg::manifest(pieces, url("/"), pkg::digestText(bytes)));
  int32_t id = registerAddon("/ac2.json");
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  EXPECT_TRUE(root_.read(folder(id) + "/ac.pkg") == bytes);
  EXPECT_EQ(text(id, 5008), root_.read("/www/ac2.json"));
  // The manifest was fetched without the query, the pieces with it.
  EXPECT_EQ(requestsFor("GET /ac2.json range=[-]"), 1u);
  for (const pkg::Piece& p : pieces) EXPECT_GE(requestsFor("GET /" + p.name + "?downloadId="), 1u) << p.name;
}

TEST_F(PkgTest, TheAutomaticKindSettlesItsSubType) {
  serve();
  struct Case {
    pkg::Type type;
    int32_t subType;
  } cases[] = {{pkg::Type::kAddon, 7}, {pkg::Type::kAddonNoImage, 7}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string cid = "UP0001-ABCD12345_00-GAMEPACKAGE0000" + std::to_string(2 + n);
    const std::string bytes = package(c.type, 65536, cid);
    const std::string name = "/auto" + std::to_string(n++) + ".pkg";
    root_.write("/www" + name, bytes);
    const std::string u = url(name);
    VykVuruDownloadParam p{registration::kUser, 5, cid.c_str(), u.c_str(), "A package", "/icon.png", "SKU", 0, nullptr};
    int32_t id = -1;
    ASSERT_EQ(vykVuruDownloadRegisterTask(&p, &id), 0);
    ASSERT_TRUE(settle(id));
    EXPECT_EQ(task(id)->getSubType(), c.subType);
    EXPECT_EQ(i32(id, 107), c.subType);
    EXPECT_EQ(task(id)->getErrorResult(), 0);
    EXPECT_TRUE(root_.read(folder(id) + "/ac.pkg") == bytes);
  }
}

TEST_F(PkgTest, RefusalsAtHeaderVerification) {
  serve();
  root_.write("/www/other.pkg", package(pkg::Type::kAddon, 65536, "UP0001-ABCD12345_00-GAMEPACKAGE00009"));
  int32_t id = registerAddon("/other.pkg");
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getErrorResult(), kNotTheContent);
  EXPECT_FALSE(root_.exists(folder(id) + "/ac.pkg"));
  ASSERT_EQ(task(id)->setState(kFinished), 0);

  // Free space after the reserve: exactly the package size fits, a byte
  // less does not.
  const std::string bytes = package(pkg::Type::kAddon, 65536, "UP0001-ABCD12345_00-GAMEPACKAGE00003");
  root_.write("/www/fit.pkg", bytes);
  for (uint64_t spare : {uint64_t{0}, ~uint64_t{0}}) {
    s_free = registration::kReserve + bytes.size() + spare;  // ~0: one byte short
    int32_t fid = registerAddon("/fit.pkg", "UP0001-ABCD12345_00-GAMEPACKAGE00003");
    ASSERT_TRUE(settle(fid));
    if (spare == 0) {
      EXPECT_EQ(task(fid)->getErrorResult(), 0);
      EXPECT_EQ(task(fid)->getRunStatus(), 3);
    } else {
      EXPECT_EQ(task(fid)->getErrorResult(), kNoSpace);
      EXPECT_EQ(task(fid)->getRunStatus(), 2);
    }
    ASSERT_EQ(vykVuruDownloadUnregisterTask(fid), 0);
  }
}

// A cancel in the middle of the copy commits the bitmap; the next attempt
// reads from the stored offset but leaves every committed block as it is
// on disk (a block changed since shows it was not written again).
TEST_F(PkgTest, ACancelledCopyKeepsItsCommittedBlocks) {
  serve("    location = /slow.pkg { limit_rate 1m; }\n");
  const std::string bytes = package(pkg::Type::kAddon, 40 * 65536 + 77);
  root_.write("/www/slow.pkg", bytes);
  int32_t id = registerAddon("/slow.pkg");
  VykVuruTaskProgress progress{};
  for (int i = 0; i < 12000; ++i) {
    if (vykVuruDownloadGetProgress(id, &progress) == 0 && progress.itemTransferred >= 8 * 65536) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(progress.itemTransferred, 8u * 65536);
  ASSERT_EQ(vykVuruDownloadStopTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getRunStatus(), 2);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  const std::string out = folder(id) + "/ac.pkg";
  const std::string bitmapPath = folder(id) + "/ac.pbm";
  {
    ese::EseQavelBitmap bitmap;
    ASSERT_EQ(bitmap.open(bitmapPath.c_str()), 0);
    EXPECT_TRUE(bitmap.IsBlockEnabled(0, 8 * 65536));
    EXPECT_FALSE(bitmap.IsBlockEnabled(0, bytes.size()));
  }
  // Mark block 1 on disk.
  std::string onDisk = root_.read(out);
  const std::string mark(65536, '\xEE');
  onDisk.replace(65536, 65536, mark);
  root_.write(out, onDisk);

  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_EQ(task(id)->getErrorResult(), 0);
  std::string expected = bytes;
  expected.replace(65536, 65536, mark);
  EXPECT_TRUE(root_.read(out) == expected);
  EXPECT_TRUE(allBlocks(bitmapPath, bytes.size()));
}

// While the package is installed the task cannot be cancelled.
TEST_F(PkgTest, ACancelIsRefusedWhileInstalling) {
  serve();
  const std::string bytes = package(pkg::Type::kAddon, 65536);
  root_.write("/www/inst.pkg", bytes);
  std::atomic<int32_t> id{-1};
  std::atomic<int32_t> stopAnswer{0};
  installer::g_answers["CanInstallGameAc"] = 0;
  installer::g_answers["Install"] = 0;
  installer::g_mayInstall = true;
  installer::g_during = [&](const std::string& op) {
    if (op == "Install") stopAnswer = vykVuruDownloadStopTask(id.load());
  };
  id = registerAddon("/inst.pkg");
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(stopAnswer.load(), kNotAllowed);
  EXPECT_EQ(task(id)->getState(), kFinished);
  EXPECT_EQ(task(id)->getRunStatus(), 4);
  // Cancelling is allowed again afterwards.
  EXPECT_TRUE(task(id)->CanCancel());
}

// A game records its pre-promote offset and where its chunk table ends (the
// hand-over offset); the copy asks the installer to pre-promote once past
// that offset (not supported here, which is no failure and marks
// nothing, so it is asked again at the next block); registered
// without a scenario, it copies the whole package itself.
TEST_F(PkgTest, AGameRecordsItsOffsetsAndArrivesWhole) {
  serve();
  pkg::Blueprint b;
  b.type = pkg::Type::kApplication;
  b.contentId = kContentId;
  b.bodySize = 3 * 65536;
  const std::string bytes = pkg::build(b);
  ese::EsePkgInformation info;
  ASSERT_EQ(ese::EseOzmResolver::getPkgInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), info), 0);
  ASSERT_TRUE(info.firstChunkTable.present);
  root_.write("/www/game.pkg", bytes);
  int32_t id = registerAuto("/game.pkg");
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getSubType(), 6);
  EXPECT_EQ(i32(id, 127), 1);
  EXPECT_EQ(task(id)->getRunStatus(), 3);
  EXPECT_EQ(u64(id, 5007), info.firstChunkTable.offset + info.firstChunkTable.size);
  ASSERT_NE(info.packageValue, 0u);
  EXPECT_EQ(u64(id, 5006), info.packageValue);
  EXPECT_EQ(i32(id, 5005), -12345);  // not marked pre-promoted
  size_t prepromotes = 0;
  for (const std::string& c : installer::calls()) prepromotes += c == "Prepromote " + folder(id) + "/app.pkg";
  EXPECT_GE(prepromotes, 1u);
  EXPECT_TRUE(root_.read(folder(id) + "/app.pkg") == bytes);
  EXPECT_TRUE(allBlocks(folder(id) + "/app.pbm", bytes.size()));
}


// A manifest more than the engine can hold (a valid one of 30,001 pieces,
// about 4 MB) stops the task with the engine's out-of-memory code once
// the retry budget is spent; it is never kept, and the process lives on.
TEST_F(PkgTest, AManifestTooLargeForTheEngineStopsTheTaskWithItsCode) {
  serve();
  // Piece names padded to make the whole about 4 MB (below the engine
  // heap's size, above what one engine string may hold).
  auto manifest = [&](const std::string& folder) {
    std::string m = "{\"packageDigest\":\"\",\"numberOfSplitFiles\":30001,\"pieces\":[";
    for (int i = 0; i < 30001; ++i) {
      char piece[64];
      std::snprintf(piece, sizeof piece, "piece_%05d.pkg\",\"fileOffset\":%llu", i, 65536ull * i);
      m += std::string(i != 0 ? "," : "") + "{\"url\":\"" + url(folder) + piece + ",\"fileSize\":65536}";
    }
    return m + "]}";
  };
  const size_t bare = manifest("/").size();
  const std::string m = manifest("/" + std::string((4069009 - bare) / 30001, 'p') + "/");
  ASSERT_GT(m.size(), 4060000u);
  ASSERT_LT(m.size(), 4100000u);
  root_.write("/www/big.json", m);
  int32_t id = registerAddon("/big.json");
  ASSERT_TRUE(settle(id));
  EXPECT_EQ(task(id)->getState(), kStopped);
  EXPECT_EQ(task(id)->getErrorResult(), ese::kEseErrOutOfMemory);
  EXPECT_FALSE(hasKey(id, 5008));
  EXPECT_EQ(loggedRequestsFor("GET /big.json", 3), 3u) << "one attempt and two retries";
}

// A manifest the split-package reader refuses uses the retry budget, then
// stops the task with the reader's code; it is dropped, so a start after
// the server mended it fetches it again and the package arrives.
TEST_F(PkgTest, ARefusedManifestStopsTheTaskAndIsFetchedAgainOnTheNextStart) {
  serve();
  const std::string bytes = package(pkg::Type::kAddon, 2 * 65536 + 300);
  std::vector<pkg::Piece> pieces = pkg::split(bytes, {65536, bytes.size() - 65536});
  for (const pkg::Piece& p : pieces) root_.write("/www/" + p.name, p.bytes);
  const std::string good = pkg::manifest(pieces, url("/"), pkg::digestText(bytes));
  const std::string html = "<html><body><h1>503 Service Unavailable</h1></body></html>\n";
  vyk::Json::Value ignored;
  const int32_t htmlCode = vyk::Json::Parser::parse(ignored, html.data(), html.size());
  ASSERT_LT(htmlCode, 0);
  const std::string first = url("/") + pieces[0].name, second = url("/") + pieces[1].name;
  auto two = [&](uint64_t offset1, uint64_t size1, uint64_t offset2, const std::string& size2) {
    return "{\"numberOfSplitFiles\":2,\"pieces\":[{\"url\":\"" + first + "\",\"fileOffset\":" +
           std::to_string(offset1) + ",\"fileSize\":" + std::to_string(size1) + "},{\"url\":\"" + second +
           "\",\"fileOffset\":" + std::to_string(offset2) + ",\"fileSize\":" + size2 + "}]}";
  };
  struct Case {
    const char* what;
    std::string manifest;
    int32_t code;
  } cases[] = {
      {"an HTML error page", html, htmlCode},
      {"overlapping pieces", two(0, 65536, 65000, std::to_string(bytes.size() - 65000)), ese::kEseErrUnexpected},
      {"sizes that wrap", two(0, 65536, 65536, "18446744073709551615"), ese::kEseErrUnexpected},
      {"one piece at offset 16",
       "{\"numberOfSplitFiles\":1,\"pieces\":[{\"url\":\"" + first + "\",\"fileOffset\":16,\"fileSize\":65536}]}",
       ese::kEseErrUnexpected},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "/m" + std::to_string(n++) + ".json";
    root_.write("/www" + name, c.manifest);
    const int32_t id = registerAddon(name);
    ASSERT_TRUE(settle(id)) << "the task never came to rest";
    EXPECT_EQ(task(id)->getState(), kStopped);
    EXPECT_EQ(task(id)->getErrorResult(), c.code);
    EXPECT_FALSE(hasKey(id, 5008)) << "the refused manifest was kept";
    EXPECT_EQ(loggedRequestsFor("GET " + name, 3), 3u) << "one attempt and two retries";

    root_.write("/www" + name, good);
    ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
    ASSERT_TRUE(settle(id));
    EXPECT_EQ(task(id)->getRunStatus(), 3);
    EXPECT_EQ(task(id)->getErrorResult(), 0);
    EXPECT_EQ(loggedRequestsFor("GET " + name, 4), 4u);
    EXPECT_EQ(text(id, 5008), good);
    EXPECT_TRUE(root_.read(folder(id) + "/ac.pkg") == bytes);
    ASSERT_EQ(vykVuruDownloadUnregisterTask(id), 0);
  }
}

// The total (key 123) is the package's size however often its header is
// checked: attempts refused after the check (here for want of space) do
// not add it up, and a size of 2^64 - 1 does not wrap.
TEST_F(PkgTest, TheTotalIsThePackageSizeHoweverOftenTheHeaderIsChecked) {
  serve();
  const std::string fits = package(pkg::Type::kAddon, 65536);
  std::string huge = package(pkg::Type::kAddon, 65536, "UP0001-ABCD12345_00-GAMEPACKAGE00002");
  pkg::set(huge, pkg::Field::kPackageSize, ~uint64_t{0});
  root_.write("/www/fits.pkg", fits);
  root_.write("/www/huge.pkg", huge);
  s_free = registration::kReserve + fits.size() - 1;
  struct Case {
    const char* path;
    std::string contentId;
    uint64_t size;
  } cases[] = {{"/fits.pkg", kContentId, fits.size()},
               {"/huge.pkg", "UP0001-ABCD12345_00-GAMEPACKAGE00002", ~uint64_t{0}}};
  std::vector<int32_t> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int32_t id = registerAddon(c.path, c.contentId);
    ids.push_back(id);
    ASSERT_TRUE(settle(id));
    EXPECT_EQ(task(id)->getErrorResult(), kNoSpace);
    EXPECT_EQ(u64(id, 123), c.size);
  }
  // What a client reads once the tasks are built from their records.
  restart();
  for (size_t i = 0; i < ids.size(); ++i) {
    VykVuruTaskProgress progress{};
    ASSERT_EQ(vykVuruDownloadGetProgress(ids[i], &progress), 0);
    EXPECT_EQ(progress.totalLength, cases[i].size) << cases[i].path;
  }
}

// Stopped in the middle, the download goes on with a ranged request from
// where it stopped (never the whole file again), and its progress ends at
// the package's size.
TEST_F(PkgTest, AStoppedDownloadResumesWithARangeAndEndsAtItsTotal) {
  serve("    location = /slow.pkg { limit_rate 4m; }\n    location /again/ { alias " + root_.host("/www") + "/; }\n");
  const std::string bytes = package(pkg::Type::kAddon, 192 * 65536 + 777);
  root_.write("/www/slow.pkg", bytes);
  const int32_t id = registerAddon("/slow.pkg");
  VykVuruTaskProgress progress{};
  for (int i = 0; i < 12000; ++i) {
    if (vykVuruDownloadGetProgress(id, &progress) == 0 && progress.itemTransferred >= 64 * 65536) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(progress.itemTransferred, 64u * 65536);
  ASSERT_EQ(vykVuruDownloadStopTask(id), 0);
  ASSERT_TRUE(settle(id));
  ASSERT_EQ(task(id)->getRunStatus(), 2);
  // The next run asks under another path of the same file, so nginx's log
  // tells the runs apart.
  std::string manifest = text(id, 5008);
  const size_t path = manifest.find("/slow.pkg");
  ASSERT_NE(path, std::string::npos) << manifest;
  manifest.replace(path, 9, "/again/slow.pkg");
  ASSERT_EQ(ese::EseParamTransaction::set(id, 5008, manifest.c_str()), 0);

  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(settle(id));
  expectDownloadedWhole(id, bytes);
  const auto resumed = asked("/again/slow.pkg");
  for (const auto& [line, start] : resumed) {
    ASSERT_NE(start, -1) << "the whole file asked for again: " << line;
    EXPECT_GE(start, 64 * 65536) << line;
  }
  EXPECT_GE(resumed.size(), 1u);
  ASSERT_EQ(vykVuruDownloadGetProgress(id, &progress), 0);
  EXPECT_EQ(progress.itemLength, bytes.size());
  EXPECT_EQ(progress.itemTransferred, bytes.size());
  EXPECT_EQ(progress.totalLength, bytes.size());
  EXPECT_EQ(progress.totalTransferred, bytes.size());
}

// The engine's end, as the daemon's stop makes it, returns within seconds
// whatever step of a download runs, and leaves the task as a stop does, for
// the next start on the same data root to take up.  A server that sends a
// byte a second holds a read for as long as it likes (each byte restarts
// the receive time-out), and one that sends nothing more holds it for the
// whole time-out: the end must not wait for either.
class EngineEndTest : public PkgTest {
 protected:
  void TearDown() override {
    PkgTest::TearDown();
    crawler_.reset();
    netctl::script({3});
  }

  // The crawling server over a file of the data root (crawl_peer.py's
  // FAST and GAP); its origin.  It lets its connections go after a minute,
  // should the end stay stuck in a read.
  std::string crawl(const std::string& file, int64_t fast, double gap) {
    const std::string program = sourceDir() + "/tests/support/crawl_peer.py";
    const std::string path = root_.host(file);
    crawler_ = std::make_unique<ServerProcess>(
        [&](uint16_t port) {
          return std::vector<std::string>{"/usr/bin/python3", program, std::to_string(port), path,
                                          std::to_string(fast), std::to_string(gap), "60"};
        },
        crawlerOutput());
    return "http://127.0.0.1:" + std::to_string(crawler_->port());
  }
  std::string crawlerOutput() const { return root_.path() + "/crawler.out"; }
  // Whether the crawling server has begun to crawl a reply.
  bool crawling() const {
    std::ifstream in(crawlerOutput());
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, 9, "crawling ") == 0) return true;
    return false;
  }

  // The engine's end on a thread of its own, so that an end the download
  // holds fails the bound rather than hanging the test; `release` lets the
  // download go when the end did not come in time.  The engine is started
  // again on the same data root, its workers not yet started.
  void endEngine(const std::function<void()>& release) {
    std::atomic<bool> ended{false};
    std::atomic<int32_t> termResult{1};
    std::thread term([&] {
      termResult = vykVuruTerm();
      ended = true;
    });
    const bool inTime = vyk::test::waitUntil([&] { return ended.load(); }, std::chrono::seconds(20));
    if (!inTime) release();
    term.join();
    VykVuruInitParam init{0, 0};
    ASSERT_EQ(vykVuruInit(&init), 0);  // the engine the fixture ends
    ASSERT_TRUE(inTime) << "the engine's end waited for the download";
    EXPECT_EQ(termResult.load(), 0);
  }

  // Restored as a stopped download is: waiting again, neither failed nor
  // finished, still downloading.
  static void expectLeftAsAStopLeavesIt(int32_t id) {
    ese::EseTask* t = task(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getState(), kWaiting);
    EXPECT_EQ(t->getErrorResult(), 0);
    EXPECT_EQ(t->getRunStatus(), 2);
  }

  // The package's source (key 5000) and its stored manifest name `to`
  // where they named `from`; how many of the two changed.
  static int redirect(int32_t id, const std::string& from, const std::string& to) {
    int changed = 0;
    for (int32_t key : {5000, 5008}) {
      std::string value = text(id, key);
      const size_t at = value.find(from);
      if (at == std::string::npos) continue;
      value.replace(at, from.size(), to);
      EXPECT_EQ(ese::EseParamTransaction::set(id, key, value.c_str()), 0);
      ++changed;
    }
    return changed;
  }

  // The next start, sent from `from` to nginx under another path of the
  // same file (so its log tells the runs apart), takes the download up
  // from the offset stored, never from the start, and ends with the
  // package whole.
  void expectResumedWhole(int32_t id, const std::string& from, const std::string& bytes, uint64_t stored) {
    ASSERT_EQ(redirect(id, from, url("/again/slow.pkg")), 2) << text(id, 5008);
    ASSERT_EQ(ese::EseTaskManager::startup(), 0);
    ASSERT_TRUE(settle(id));
    expectDownloadedWhole(id, bytes);
    const auto resumed = asked("/again/slow.pkg");
    ASSERT_FALSE(resumed.empty());
    for (const auto& [line, start] : resumed) {
      ASSERT_NE(start, -1) << "the whole file asked for again: " << line;
      EXPECT_GE(start, static_cast<int64_t>(stored)) << line;
    }
  }

  // A gate a worker passes at the seam under test, set before the worker
  // reaches it.
  static inline std::atomic<Gate*> s_held{nullptr};
  std::unique_ptr<ServerProcess> crawler_;
};

// An operation of the test's own that the end aborts as it aborts the
// downloads' reads: it opens `gate`, so a worker held there goes on only
// once the end's abort has passed.
class OpenedByTheEnd {
 public:
  explicit OpenedByTheEnd(Gate& gate) {
    token_.AttachCancelCall([](void* g) { static_cast<Gate*>(g)->openUp(); }, &gate);
    hold_.emplace(token_);
  }

 private:
  ese::EseCancel token_;
  std::optional<ese::EseShutdownAbort> hold_;
};

// In the middle of the copy: from a slow server the copy stops at its next
// block; from one that crawls, or sends nothing after part of the body, the
// read under way is aborted.  The offset stored has every byte before it
// written and claimed, and the next start takes the task up from there
// (never from the start) and ends with the package whole.
struct EngineEndCase {
  const char* name;
  bool crawling;  // false: nginx at 256 KiB/s
  double gap;     // seconds between the crawling server's bytes; 0: none
  friend void PrintTo(const EngineEndCase& c, std::ostream* os) { *os << c.name; }
};

class PkgEngineEndTest : public EngineEndTest, public ::testing::WithParamInterface<EngineEndCase> {};

TEST_P(PkgEngineEndTest, TheEngineEndStopsARunningDownloadAndTheNextStartResumesIt) {
  const EngineEndCase& c = GetParam();
  serve("    location = /slow.pkg { limit_rate 256k; }\n    location /again/ { alias " + root_.host("/www") +
        "/; }\n");
  constexpr uint64_t kBlock = 65536;
  const std::string bytes = package(pkg::Type::kAddon, 24 * 1024 * 1024 + 777);  // 96 s at that rate
  root_.write("/www/slow.pkg", bytes);
  std::string source = url("/slow.pkg");
  if (c.crawling) {
    // The first 16 blocks and part of the 17th at once, then the crawl.
    source = crawl("/www/slow.pkg", 16 * kBlock + 1000, c.gap) + "/slow.pkg";
    ASSERT_NE(crawler_->port(), 0);
  }
  const int32_t id = registerAddonAt(source);
  uint64_t seen = 0;
  if (c.crawling) {
    // Every block the server sent at once is on the disk: the copy waits in
    // the read the crawl holds.  (The progress shown moves only once a
    // second, which the crawl never lets pass.)
    seen = 16 * kBlock;
    const std::string out = root_.host(folder(id) + "/ac.pkg");
    ASSERT_TRUE(vyk::test::waitUntil([&] {
      std::ifstream in(out, std::ios::binary);
      std::string head(seen, '\0');
      return in.read(head.data(), static_cast<std::streamsize>(seen)) && head.compare(0, seen, bytes, 0, seen) == 0;
    }));
  } else {
    VykVuruTaskProgress progress{};
    ASSERT_TRUE(vyk::test::waitUntil([&] {
      return vykVuruDownloadGetProgress(id, &progress) == 0 && progress.itemTransferred >= 4 * kBlock;
    }));
    seen = progress.itemTransferred;
  }

  // Without its server the download ends at once, and the end with it.
  ASSERT_NO_FATAL_FAILURE(endEngine([&] {
    crawler_.reset();
    nginx_.reset();
  }));

  // The offset stored with every byte before it on disk.
  ASSERT_NO_FATAL_FAILURE(expectLeftAsAStopLeavesIt(id));
  const uint64_t stored = u64(id, 5003);
  ASSERT_GE(stored, seen);
  ASSERT_LT(stored, bytes.size()) << "the download was not stopped";
  const std::string out = folder(id) + "/ac.pkg";
  const std::string bitmapPath = folder(id) + "/ac.pbm";
  EXPECT_TRUE(allBlocks(bitmapPath, stored));
  EXPECT_TRUE(root_.read(out).compare(0, stored, bytes, 0, stored) == 0);

  expectResumedWhole(id, source, bytes, stored);
}

INSTANTIATE_TEST_SUITE_P(Servers, PkgEngineEndTest,
                         ::testing::Values(EngineEndCase{"Slow", false, 0}, EngineEndCase{"Crawling", true, 1},
                                           EngineEndCase{"Stalled", true, 0}),
                         [](const ::testing::TestParamInfo<EngineEndCase>& info) { return info.param.name; });

// Before the copy: the end finds the download opening the package (the
// reply's head crawls), reading its header for the manifest of a ".pkg"
// URL or for the check of a manifest's piece, waiting for an address the
// link is still obtaining, or asking for the pre-sizing as the end comes
// (the job thread takes no more work).  Nothing of the package is
// checked or written; the next start fetches it whole.
enum class Step { kServer, kAddress, kPreSizing };

struct BeforeCopyCase {
  const char* name;
  Step step;
  bool manifest;  // a ".json" manifest on nginx names the package as its piece; else a ".pkg" URL
  int64_t fast;   // the crawling server's bytes at once; -1: not even the reply's head
  double gap;     // seconds between its bytes after them; 0: none
  friend void PrintTo(const BeforeCopyCase& c, std::ostream* os) { *os << c.name; }
};

class PkgEngineEndBeforeCopyTest : public EngineEndTest, public ::testing::WithParamInterface<BeforeCopyCase> {
 protected:
  // Plenty of space, read first on an engine thread by the download's check
  // before its pre-sizing, which waits at `s_held` when it is set.
  static int32_t heldFreeSpace(const char*, uint64_t* out) {
    if (std::this_thread::get_id() != s_testThread.load())
      if (Gate* gate = s_held.exchange(nullptr)) gate->pass();
    *out = s_free.load();
    return 0;
  }
  static inline std::atomic<std::thread::id> s_testThread{};
};

TEST_P(PkgEngineEndBeforeCopyTest, TheEngineEndStopsADownloadBeforeItsCopyAndTheNextStartFetchesIt) {
  const BeforeCopyCase& c = GetParam();
  serve("    location /again/ { alias " + root_.host("/www") + "/; }\n");
  const std::string bytes = package(pkg::Type::kAddon, 4 * 65536 + 777);
  root_.write("/www/ac.pkg", bytes);
  std::string source = url("/again/ac.pkg"), origin;
  if (c.step == Step::kServer) {
    origin = crawl("/www/ac.pkg", c.fast, c.gap);
    ASSERT_NE(crawler_->port(), 0);
    source = origin + "/ac.pkg";
    if (c.manifest) {
      const std::vector<pkg::Piece> whole = pkg::split(bytes, {bytes.size()});
      root_.write("/www/" + whole[0].name, whole[0].bytes);
      root_.write("/www/ac.json", pkg::manifest(whole, origin + "/", pkg::digestText(bytes)));
      source = url("/ac.json");
    }
  }
  Gate presizing;
  if (c.step == Step::kAddress) netctl::script({2});  // obtaining, for ever
  if (c.step == Step::kPreSizing) {
    s_testThread = std::this_thread::get_id();
    s_held = &presizing;
    vyk::test::free_space::use(&heldFreeSpace);
  }
  const int32_t id = registerAddonAt(source);
  switch (c.step) {
    case Step::kServer:
      ASSERT_TRUE(vyk::test::waitUntil([&] { return crawling(); }));
      break;
    case Step::kAddress:
      ASSERT_TRUE(vyk::test::waitUntil([&] { return netctl::g_reads.load() >= 2; }));
      break;
    case Step::kPreSizing:
      ASSERT_TRUE(presizing.waitReached(vyk::test::kWaitBound));
      break;
  }

  // The pre-sizing is asked for once the end has aborted what the
  // downloads hold.
  OpenedByTheEnd opener(presizing);
  ASSERT_NO_FATAL_FAILURE(endEngine([&] {
    crawler_.reset();
    netctl::script({2}, VYK_NET_CTL_ERROR_NOT_INITIALIZED);
    presizing.openUp();
    ese::EseJobManager::term();  // drops the queued pre-sizing
  }));

  ASSERT_NO_FATAL_FAILURE(expectLeftAsAStopLeavesIt(id));
  EXPECT_FALSE(hasKey(id, 5004)) << "the end came after the header check";
  netctl::script({3});
  if (!origin.empty()) {
    EXPECT_EQ(redirect(id, origin + "/", url("/again/")), 1);
  }
  ASSERT_EQ(ese::EseTaskManager::startup(), 0);
  ASSERT_TRUE(settle(id));
  expectDownloadedWhole(id, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PkgEngineEndBeforeCopyTest,
    ::testing::Values(BeforeCopyCase{"PkgHeaderCrawling", Step::kServer, false, 100, 1},
                      BeforeCopyCase{"PkgHeaderStalled", Step::kServer, false, 100, 0},
                      BeforeCopyCase{"ReplyHeadCrawling", Step::kServer, false, -1, 1},
                      BeforeCopyCase{"PieceHeaderCrawling", Step::kServer, true, 100, 1},
                      BeforeCopyCase{"AddressWait", Step::kAddress, false, 0, 0},
                      BeforeCopyCase{"PreSizing", Step::kPreSizing, false, 0, 0}),
    [](const ::testing::TestParamInfo<BeforeCopyCase>& info) { return info.param.name; });

// The end comes just as a worker takes up a download stopped in its copy,
// before any step of it runs; its first network step, the ranged request
// from the stored offset, goes to a server that answers a byte a second,
// the reply's head too.  The download must see the end that came before
// it, not wait for that server; it keeps its offset for the next start.
class PkgEngineEndRaceTest : public EngineEndTest {
 protected:
  // Installed before the workers start.
  void beforeInit() override { ese::EseTask::setActorFactory(&heldActor, nullptr); }
  void TearDown() override {
    EngineEndTest::TearDown();
    ese::EseTask::setActorFactory(nullptr, nullptr);
  }
  // The kinds' own action, built once the gate in `s_held`, when set, opens.
  static ese::EseAct* heldActor(ese::EseTask& task, void*) {
    if (Gate* gate = s_held.exchange(nullptr)) gate->pass();
    return ese::EseTask::kindActor(task, nullptr);
  }
};

TEST_F(PkgEngineEndRaceTest, AnEndJustBeforeAResumedDownloadBeginsStopsIt) {
  serve("    location = /slow.pkg { limit_rate 256k; }\n    location /again/ { alias " + root_.host("/www") +
        "/; }\n");
  const std::string bytes = package(pkg::Type::kAddon, 24 * 1024 * 1024 + 777);
  root_.write("/www/slow.pkg", bytes);
  const int32_t id = registerAddon("/slow.pkg");
  VykVuruTaskProgress progress{};
  ASSERT_TRUE(vyk::test::waitUntil([&] {
    return vykVuruDownloadGetProgress(id, &progress) == 0 && progress.itemTransferred >= 4 * 65536;
  }));
  ASSERT_EQ(vykVuruDownloadStopTask(id), 0);
  ASSERT_TRUE(settle(id));
  ASSERT_EQ(i32(id, 5004), 1) << "the header was not checked";
  const uint64_t stored = u64(id, 5003);
  ASSERT_GE(stored, 4u * 65536);
  ASSERT_LT(stored, bytes.size());

  const std::string crawler = crawl("/www/slow.pkg", -1, 1) + "/slow.pkg";
  ASSERT_NE(crawler_->port(), 0);
  ASSERT_EQ(redirect(id, url("/slow.pkg"), crawler), 2);
  Gate begin;
  s_held = &begin;
  ASSERT_EQ(vykVuruDownloadStartTask(id), 0);
  ASSERT_TRUE(begin.waitReached(vyk::test::kWaitBound));
  OpenedByTheEnd opener(begin);
  ASSERT_NO_FATAL_FAILURE(endEngine([&] { crawler_.reset(); }));

  ASSERT_NO_FATAL_FAILURE(expectLeftAsAStopLeavesIt(id));
  EXPECT_EQ(u64(id, 5003), stored);
  expectResumedWhole(id, crawler, bytes, stored);
}

// The account-hash query goes to the server its URL names and no further:
// a redirect to another server that would carry it along is not followed,
// while redirects that do not carry it (to another server, or on the same
// one) still are.
TEST_F(PkgTest, TheAccountQueryStaysWithTheServerItWasMadeFor) {
  NginxPeer other("    root " + root_.host("/www") + ";\n    access_log " + root_.path() + "/other.log dl;\n", "",
                  "  log_format dl '$request_method $request_uri range=[$http_range] $status';\n");
  ASSERT_TRUE(other.ok());
  const std::string away = "http://127.0.0.1:" + std::to_string(other.port());
  serve("    location = /along.pkg { return 302 " + away + "/p1.pkg$is_args$args; }\n"
        "    location = /bare.pkg { return 302 " + away + "/p2.pkg; }\n"
        "    location = /same.pkg { return 302 /p3.pkg$is_args$args; }\n");
  struct Case {
    const char* path;
    const char* target;
    bool arrives;
  } cases[] = {{"/along.pkg", "/p1.pkg", false}, {"/bare.pkg", "/p2.pkg", true}, {"/same.pkg", "/p3.pkg", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string cid = "UP0001-ABCD12345_00-GAMEPACKAGE0001" + std::to_string(n++);
    const std::string bytes = package(pkg::Type::kAddon, 65536, cid);
    root_.write(std::string("/www") + c.target, bytes);
    const int32_t id = registerAddon(c.path, cid);
    ASSERT_TRUE(settle(id));
    EXPECT_EQ(task(id)->getRunStatus(), c.arrives ? 3 : 2);
    EXPECT_EQ(root_.read(folder(id) + "/ac.pkg") == bytes, c.arrives);
  }
  // The query reached the first server; none of it the other.
  EXPECT_GE(requestsFor("&q="), 3u);
  std::ifstream in(root_.path() + "/other.log");
  size_t seen = 0;
  for (std::string line; std::getline(in, line); ++seen) {
    EXPECT_EQ(line.find("q="), std::string::npos) << line;
    EXPECT_EQ(line.find("downloadId="), std::string::npos) << line;
  }
  EXPECT_GE(seen, 1u) << "the redirect without the query reached the other server";
}


// The package's sync fails once, at the store of the first 32 MiB: the
// bytes it was to make durable may not be on the disk, and a later sync
// that succeeds does not say they are.  No block written before the failed
// sync is claimed, nor its offset stored, until it is written again: the
// next attempt asks from where the last good store left (the start) and
// the package ends whole.
class PkgSyncFailureTest : public PkgTest {
 protected:
  void SetUp() override {
    // Armed before the engine's threads start.
    file_calls::g_watched = "/ac.pkg";
    file_calls::arm({"fsync", "ac.pkg", 1, file_calls::Action::kFail, EIO, 1});
    PkgTest::SetUp();
  }
  void TearDown() override {
    PkgTest::TearDown();
    file_calls::disarm();
    file_calls::g_watched = "/user/vuru";
  }
};

TEST_F(PkgSyncFailureTest, NoBlockIsClaimedOnTheStrengthOfASyncThatFailed) {
  serve("");
  const std::string bytes = package(pkg::Type::kAddon, 48 * 1024 * 1024 + 777);
  root_.write("/www/big.pkg", bytes);
  const int32_t id = registerAddon("/big.pkg");
  ASSERT_TRUE(settle(id));
  EXPECT_GE(file_calls::g_seen, 1) << "the package was never synced";
  expectDownloadedWhole(id, bytes);
  const auto requests = asked("/big.pkg");
  for (const auto& [line, start] : requests)
    EXPECT_LT(start, static_cast<int64_t>(ese::EseTaskProgressUpdater::kStoreStep))
        << "asked past blocks the failed sync covered: " << line;
  EXPECT_GE(requests.size(), 2u) << "no second attempt";
}

// The engine in child processes of this test program on the test's data
// root: the first is killed (SIGKILL) past the first store of its
// progress, or at a call of its own kill plan, the second takes the
// download up from what the first left.
class PkgRestartTest : public PkgTest {
 protected:
  static constexpr const char* kRole = "VYK_DL_PKG_TEST_ROLE";
  static constexpr const char* kRoot = "VYK_DL_PKG_TEST_ROOT";
  static constexpr const char* kUrl = "VYK_DL_PKG_TEST_URL";
  static constexpr const char* kTask = "VYK_DL_PKG_TEST_TASK";
  // "<call> <file name> <nth> before|after": the first run kills itself
  // at that call on the file of that name.
  static constexpr const char* kKill = "VYK_DL_PKG_TEST_KILL";
  static constexpr uint64_t kBlock = 65536;
  static constexpr const char* kStored = "first store in the record";
  static constexpr uint64_t kFirstStore = ese::EseTaskProgressUpdater::kStoreStep / kBlock;

  void SetUp() override {
    const char* role = std::getenv(kRole);
    role_ = role != nullptr ? role : "";
    package_ = package(pkg::Type::kAddon, 48 * 1024 * 1024 - 0x8000 + 777);
    if (role_.empty()) {
      // The parent only serves and looks: no engine of its own.
      ASSERT_EQ(ese::EseHeap::init(ese::kEseHeapSize, ese::kEseHeapName), 0);
      heap_ = true;
      return;
    }
    setenv("VYK_ROOT", std::getenv(kRoot), 1);
    // Armed before the engine's threads start.
    const char* kill = std::getenv(kKill);
    if (role_ == "first" && kill != nullptr && *kill != '\0') {
      char call[32], file[64], when[16];
      int nth = 0;
      ASSERT_EQ(std::sscanf(kill, "%31s %63s %d %15s", call, file, &nth, when), 4) << kill;
      file_calls::g_watched = std::string("/") + file;
      file_calls::arm({call, file, nth,
                       std::string(when) == "after" ? file_calls::Action::kKillAfter : file_calls::Action::kKillBefore});
    }
    installer::reset();
    vyk::Json::InitParameter param;
    param.allocator = &jsonAlloc_;
    param.fileReadBufferSize = 512;
    ASSERT_EQ(json_.initialize(&param), 0);
    RegistrationTest::SetUp();  // restores the stored task, queued
    if (role_ == "again") {
      // Before any worker runs: the second run asks under another path of
      // the same file, so nginx's log tells the runs apart.
      id_ = std::atoi(std::getenv(kTask));
      std::string manifest = text(id_, 5008);
      const size_t at = manifest.find("/big.pkg");
      ASSERT_NE(at, std::string::npos) << manifest;
      manifest.replace(at, 8, "/again/big.pkg");
      ASSERT_EQ(ese::EseParamTransaction::set(id_, 5008, manifest.c_str()), 0);
    }
    ASSERT_EQ(ese::EseTaskManager::startup(), 0);
  }
  void TearDown() override {
    if (!role_.empty()) {
      PkgTest::TearDown();
      return;
    }
    nginx_.reset();
    if (heap_) ese::EseHeap::term();
  }

  std::unique_ptr<ChildRun> spawn(const std::string& role, const std::string& output, const std::string& kill = "") {
    root_.mkdirs("/tmp");
    return std::make_unique<ChildRun>(
        std::map<std::string, std::string>{{kRole, role},
                                           {kRoot, root_.path()},
                                           {kUrl, url("/big.pkg")},
                                           {kTask, std::to_string(id_)},
                                           {kKill, kill},
                                           {"TMPDIR", root_.host("/tmp")}},  // the child's own roots go with this one
        root_.host(output));
  }
  // The package, fast up to a little past the first store, then slow; the
  // second run asks under "/again/".
  void servePackage() {
    serve("    location = /big.pkg { limit_rate_after 34m; limit_rate 1m; }\n"
          "    location /again/ { alias " + root_.host("/www") + "/; }\n");
    root_.write("/www/big.pkg", package_);
    blocks_ = (package_.size() + kBlock - 1) / kBlock;
  }
  // The task the first run registered, once it said so.
  void noteTask(const std::string& out) {
    const size_t at = out.find("registered task ");
    if (at != std::string::npos) id_ = std::atoi(out.c_str() + at + 16);
  }
  // Whether the package file holds the source's bytes of the block.
  bool written(uint64_t block) const {
    std::ifstream in(root_.host(folder(id_) + "/ac.pkg"), std::ios::binary);
    std::string bytes(kBlock, '\0');
    in.seekg(static_cast<std::streamoff>(block * kBlock));
    in.read(bytes.data(), static_cast<std::streamsize>(kBlock));
    const std::string want = package_.substr(block * kBlock, kBlock);
    return in.gcount() == static_cast<std::streamsize>(want.size()) && bytes.compare(0, want.size(), want) == 0;
  }

  // The children's parts.
  void firstRun() {
    const char* u = std::getenv(kUrl);
    VykVuruDownloadParam p{registration::kUser, 5, kContentId.c_str(), u, "An add-on", "/icon.png", "SKU", 0,
                           nullptr};
    ASSERT_EQ(vykVuruDownloadRegisterTaskAddcont(&p, &id_), 0);
    std::printf("registered task %d\n", id_);
    std::fflush(stdout);
    if (waitKey(id_, ese::ESE_PARAM_KEY_TRANSFERRED_TOTAL, ese::EseTaskProgressUpdater::kStoreStep)) {
      std::printf("%s\n", kStored);
      std::fflush(stdout);
    }
    settle(id_);
    FAIL() << "the run was meant to be killed";
  }
  // Every block the bitmap claims holds the source's bytes; answers the
  // bytes claimed without a gap from the start.
  uint64_t expectClaimedBlocksWritten(const std::string& bitmapPath) {
    ese::EseQavelBitmap bitmap;
    EXPECT_EQ(bitmap.open(bitmapPath.c_str()), 0);
    uint64_t prefix = 0;
    bool gap = false;
    for (uint64_t b = 0; b < blocks_; ++b) {
      const uint64_t length = std::min<uint64_t>(kBlock, package_.size() - b * kBlock);
      if (bitmap.IsBlockEnabled(b * kBlock, length)) {
        EXPECT_TRUE(written(b)) << "block " << b << " claimed, not written";
        if (!gap) prefix += length;
      } else {
        gap = true;
      }
    }
    return prefix;
  }
  void runAgain() {
    ASSERT_TRUE(settle(id_));
    EXPECT_EQ(task(id_)->getRunStatus(), 3);
    EXPECT_EQ(task(id_)->getErrorResult(), 0);
  }

  std::string role_;
  std::string package_;
  bool heap_ = false;
  int32_t id_ = -1;
  uint64_t blocks_ = 0;  // of the package served
};

// Killed past the first progress store and started again, the download
// goes on from the stored offset with a ranged request and ends with the
// package whole and every block of it claimed; at no time does the bitmap
// claim a block the file does not hold.
TEST_F(PkgRestartTest, KilledPastTheFirstProgressStoreItEndsWithEveryBlockClaimed) {
  if (role_ == "first") return firstRun();
  if (role_ == "again") return runAgain();
  servePackage();

  std::unique_ptr<ChildRun> first = spawn("first", "/first.out");
  ASSERT_TRUE(first->started());
  // Past the first store (in the record, and the copy gone on beyond it),
  // not at the end.
  bool past = false;
  for (int i = 0; i < 15000 && !past; ++i) {
    const std::string out = first->output();
    noteTask(out);
    past = id_ > 0 && out.find(kStored) != std::string::npos && written(kFirstStore + 16);
    if (!past) {
      ASSERT_FALSE(first->ended()) << first->output();
      usleep(2000);
    }
  }
  ASSERT_TRUE(past) << first->output();
  ASSERT_TRUE(first->kill());
  ASSERT_FALSE(written(blocks_ - 1)) << "the package was complete before the kill";
  const std::string bitmapPath = folder(id_) + "/ac.pbm";
  expectClaimedBlocksWritten(bitmapPath);

  std::unique_ptr<ChildRun> again = spawn("again", "/again.out");
  ASSERT_TRUE(again->started());
  EXPECT_TRUE(again->succeeded()) << again->output();
  EXPECT_TRUE(root_.read(folder(id_) + "/ac.pkg") == package_);
  EXPECT_TRUE(allBlocks(bitmapPath, package_.size())) << "blocks left unclaimed";
  std::vector<std::string> second;
  for (const std::string& l : requests())
    if (l.find("/again/big.pkg") != std::string::npos) second.push_back(l);
  ASSERT_FALSE(second.empty());
  for (const std::string& r : second) {
    const size_t at = r.find("range=[bytes=");
    ASSERT_NE(at, std::string::npos) << "the whole file asked for again: " << r;
    const uint64_t offset = std::strtoull(r.c_str() + at + 13, nullptr, 10);
    EXPECT_EQ(offset % kBlock, 0u) << r;
    EXPECT_GE(offset, kFirstStore * kBlock) << r;
  }
}

// The store of the first 32 MiB runs behind the copy, which goes on
// meanwhile.  Killed at each step of that store, the first run leaves a
// bitmap that claims no block the file does not hold and a stored offset
// with every block before it claimed; the next run ends with the package
// whole and every block claimed.
class PkgStoreKillTest : public PkgRestartTest, public testing::WithParamInterface<const char*> {};

TEST_P(PkgStoreKillTest, KilledWhileAStoreRunsBehindTheCopyItResumesWhole) {
  if (role_ == "first") return firstRun();
  if (role_ == "again") return runAgain();
  servePackage();

  std::unique_ptr<ChildRun> first = spawn("first", "/first.out", GetParam());
  ASSERT_TRUE(first->started());
  for (int i = 0; i < 30000 && !first->ended(); ++i) usleep(2000);
  const std::string out = first->output();
  ASSERT_TRUE(first->ended()) << out;
  noteTask(out);
  ASSERT_GT(id_, 0) << out;
  EXPECT_EQ(out.find("meant to be killed"), std::string::npos) << out;
  // At the store of the first 32 MiB, not before it nor at the end.
  ASSERT_TRUE(written(kFirstStore - 1)) << out;
  ASSERT_FALSE(written(blocks_ - 1)) << "the package was complete before the kill";
  const std::string bitmapPath = folder(id_) + "/ac.pbm";
  const uint64_t claimed = expectClaimedBlocksWritten(bitmapPath);

  std::unique_ptr<ChildRun> again = spawn("again", "/again.out");
  ASSERT_TRUE(again->started());
  EXPECT_TRUE(again->succeeded()) << again->output();
  EXPECT_TRUE(root_.read(folder(id_) + "/ac.pkg") == package_);
  EXPECT_TRUE(allBlocks(bitmapPath, package_.size())) << "blocks left unclaimed";
  // The stored offset the next run asks from has every byte before it
  // claimed.
  for (const auto& [line, start] : asked("/again/big.pkg")) {
    if (start == -1) continue;
    EXPECT_EQ(start % static_cast<int64_t>(kBlock), 0) << line;
    EXPECT_LE(start, static_cast<int64_t>(claimed)) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(StoreSteps, PkgStoreKillTest,
                         testing::Values("fsync ac.pkg 1 before", "fsync ac.pbm.backup 2 before",
                                         "fsync ac.pbm 2 before", "fsync ac.pbm 2 after"));

}  // namespace
}  // namespace vyk::test::download
