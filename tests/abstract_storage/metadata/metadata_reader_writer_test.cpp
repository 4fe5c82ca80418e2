/*
 * Tests the library's top-level calls and ParserManager with two fake parsers, FakeParser<1> and
 * FakeParser<2>, whose static counters record every call made into them. MetadataLibrary
 * initialises the library before each test and finalises it after. Its registerAB registers parser
 * 10 for "jpeg" on storage 1 and parser 20 for "mp4" on storages 1 and 2, then their interfaces.
 * As the cases show, paths under "/app" reach both parsers and paths under "/hostapp" only parser
 * 20. ParserManagerTest drives its own ParserManager to check loading, sharing, waiting and
 * exclusion across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "abstract_storage/metadata/parser_manager.h"
#include "metadata_test_support.h"

namespace vykMetadataReaderWriter::test {
namespace {

using Keys = std::vector<std::string>;

// A parser whose calls are counted; N tells the parsers apart.
template <int N>
struct FakeParser {
  // Counters are atomic because the contention test updates them from eight threads; each template
  // argument has its own set, so A and B count apart.
  static inline std::atomic<int> initialized{0}, finalized{0}, reads{0}, writes{0}, thumbnails{0};
  // inUse counts callers holding the parser at one moment and maxInUse the highest count seen.
  static inline std::atomic<int> inUse{0}, maxInUse{0};
  // Returned by finalize and extractThumbnail, so a test can make those calls fail.
  static inline int32_t finalizeResult = 0;
  static inline int32_t thumbnailResult = 0;
  static inline Keys lastWritten;

  // Static counters outlive a single test, so each fixture clears them before use.
  static void reset() {
    initialized = finalized = reads = writes = thumbnails = inUse = maxInUse = 0;
    finalizeResult = thumbnailResult = 0;
    lastWritten.clear();
  }
  static int32_t initialize() { return ++initialized, 0; }
  static int32_t finalize() {
    ++finalized;
    return finalizeResult;
  }
  // Ignores the path and request and returns three fields with the jpeg media type, so the
  // library's filtering of keys can be seen.
  static int32_t readMetadata(const std::string&, const Metadata&, Metadata& result) {
    ++reads;
    result.mimeType = kMimeTypeJpeg;
    for (const char* k : {"title", "width", "height"}) result.setField(k);
    return 0;
  }
  // Keeps the keys it was given, so a test can see which fields reached the parser.
  static int32_t writeMetadata(const std::string&, const Metadata& fields) {
    ++writes;
    lastWritten = keysOf(fields);
    return 0;
  }
  static int32_t extractThumbnail(const std::string&, Thumbnail&) {
    ++thumbnails;
    return thumbnailResult;
  }
  static ParserInterface api() { return {initialize, finalize, readMetadata, writeMetadata, extractThumbnail}; }
  // Each parser handles one media type and maps one extension to it; flags can mark it
  // kParserShareable.
  static ParserInfo info(uint32_t id, std::vector<uint32_t> storages, const char* ext, uint32_t type,
                         uint8_t flags = 0) {
    ParserInfo p;
    p.parserId = id;
    p.parserName = "fake" + std::to_string(N);
    p.mimeTypes = {type};
    p.supportedExtensions = {{ext, type}};
    p.storageIds = std::move(storages);
    p.flags = flags;
    return p;
  }
};
using A = FakeParser<1>;
using B = FakeParser<2>;

class MetadataLibrary : public testing::Test {
 protected:
  void SetUp() override {
    A::reset();
    B::reset();
    ASSERT_EQ(initialize(), 0);
  }
  void TearDown() override {
    // finalizeResult is cleared first so the library's finalize can return 0 even after a test
    // made it fail.
    A::finalizeResult = B::finalizeResult = 0;
    EXPECT_EQ(finalize(), 0);
  }
  void registerAB(uint8_t flagsA = 0) {
    ASSERT_EQ(registerParserInfo({A::info(10, {1}, "jpeg", kMimeTypeJpeg, flagsA), B::info(20, {1, 2}, "mp4", kMimeTypeMp4)}), 0);
    ASSERT_EQ(registerParserInterface(10, A::api()), 0);
    ASSERT_EQ(registerParserInterface(20, B::api()), 0);
  }
};

TEST_F(MetadataLibrary, WithoutParsersReadWriteAndMimeTypeAnswerAsTheDaemonSeesThem) {
  Metadata request, result;
  result.setField("stale");
  // With no parsers the read fails and empties the stale result, write reports kErrorNoMimeType,
  // getMimeType succeeds with {1, 2} cleared, and thumbnail extraction fails.
  EXPECT_EQ(readMetadata("/app/photo.jpeg", request, 0, result), kErrorInvalid);
  EXPECT_EQ(result.getFieldCount(), 0);
  EXPECT_EQ(writeMetadata("/app/photo.jpeg", request, 0), kErrorNoMimeType);
  MimeTypeArray types{1, 2};
  EXPECT_EQ(getMimeType("/app/photo.jpeg", types), 0);
  EXPECT_TRUE(types.empty());
  Thumbnail thumb;
  EXPECT_EQ(extractThumbnail("/app/photo.jpeg", 0, thumb), kErrorInvalid);
}

TEST_F(MetadataLibrary, Lifecycle) {
  // A second initialize and a second finalize both return 0; once finalised, every other call
  // gives kErrorNotInitialized.
  EXPECT_EQ(initialize(), 0);  // second time: nothing new
  EXPECT_EQ(finalize(), 0);
  EXPECT_EQ(finalize(), 0);  // not initialised
  Metadata request, result;
  MimeTypeArray types;
  ParserInfoArray infos;
  EXPECT_EQ(readMetadata("/app/a.jpeg", request, 0, result), kErrorNotInitialized);
  EXPECT_EQ(writeMetadata("/app/a.jpeg", request, 0), kErrorNotInitialized);
  EXPECT_EQ(getMimeType("/app/a.jpeg", types), kErrorNotInitialized);
  EXPECT_EQ(registerParserInfo({}), kErrorNotInitialized);
  EXPECT_EQ(registerParserInterface(1, A::api()), kErrorNotInitialized);
  EXPECT_EQ(getParserInfoList(infos), kErrorNotInitialized);
  EXPECT_EQ(unregisterParserInfo(), kErrorNotInitialized);
  ASSERT_EQ(initialize(), 0);
}

TEST_F(MetadataLibrary, StorageRoutingAndExtensions) {
  registerAB();
  struct Case {
    const char* path;
    int32_t result;
    MimeTypeArray types;
  };
  // "/app/clip" with no dot fails, "/app/clip." with an empty extension succeeds with no types,
  // and the extension runs past a slash, so "/app/dir.jpeg/clip" matches nothing.
  const Case cases[] = {
      {"/app/a.jpeg", 0, {kMimeTypeJpeg}},
      {"/user/video.mp4", 0, {kMimeTypeMp4}},
      {"/application/x.jpeg", 0, {kMimeTypeJpeg}},  // "/app" is a prefix
      {"/hostapp/a.jpeg", 0, {}},                    // A serves storage 1 only
      {"/hostapp/a.mp4", 0, {kMimeTypeMp4}},
      {"/app/a.JPEG", 0, {}},  // case-sensitive
      {"/app/clip", kErrorInvalid, {}},
      {"/app/clip.", 0, {}},
      {"/app/dir.jpeg/clip", 0, {}},  // extension "jpeg/clip"
      {"", kErrorInvalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The array starts with 99 so each case shows it is replaced, not appended to.
    MimeTypeArray types{99};
    EXPECT_EQ(getMimeType(c.path, types), c.result);
    EXPECT_EQ(types, c.types);
  }
  std::string ext;
  // Everything after the dot comes back, giving "old/clip" here.
  EXPECT_EQ(extractExtension("/app/dir.old/clip", ext), 0);
  EXPECT_EQ(ext, "old/clip");
}

TEST_F(MetadataLibrary, ParserChoiceByIdThenMediaTypeThenExtension) {
  registerAB();
  Metadata result;
  struct Case {
    const char* name;
    const char* path;
    uint32_t parserId, mimeType;
    int32_t result;
    int readsA, readsB;
  };
  // The id in the request wins over the media type, which wins over the extension; an unknown id
  // or media type fails even when the extension would match, and the dot check comes before all of
  // them.
  const Case cases[] = {
      {"by extension", "/app/a.jpeg", kUnset, kUnset, 0, 1, 0},
      {"by id over extension", "/app/a.jpeg", 20, kUnset, 0, 0, 1},
      {"by media type over extension", "/app/a.jpeg", kUnset, kMimeTypeMp4, 0, 0, 1},
      {"unknown id fails though the extension matches", "/app/a.jpeg", 5, kUnset, kErrorInvalid, 0, 0},
      {"id not serving the storage", "/hostapp/a.mp4", 10, kUnset, kErrorInvalid, 0, 0},
      {"unknown media type", "/app/a.jpeg", kUnset, 0x30001, kErrorInvalid, 0, 0},
      {"no dot fails before the id is looked at", "/app/clip", 10, kUnset, kErrorInvalid, 0, 0},
      {"case of the extension matters", "/app/a.JPEG", kUnset, kUnset, kErrorInvalid, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read counts are cleared per case so each case's expected counts are its own.
    A::reads = B::reads = 0;
    Metadata request;
    request.parserId = c.parserId;
    request.mimeType = c.mimeType;
    EXPECT_EQ(readMetadata(c.path, request, 0, result), c.result);
    EXPECT_EQ(A::reads, c.readsA);
    EXPECT_EQ(B::reads, c.readsB);
  }
}

TEST_F(MetadataLibrary, ReadKeepsRequestedKeysAndWritePassesAllowedFields) {
  registerAB();
  Metadata request, result;
  // An empty request returns every field the parser gave, three here, with its media type; naming
  // "title" keeps only that key, and the second result does not also hold the earlier three.
  ASSERT_EQ(readMetadata("/app/a.jpeg", request, 0, result), 0);
  EXPECT_EQ(keysOf(result), (Keys{"title", "width", "height"}));
  EXPECT_EQ(result.mimeType, kMimeTypeJpeg);
  request.setField("title");
  ASSERT_EQ(readMetadata("/app/a.jpeg", request, 0, result), 0);
  EXPECT_EQ(keysOf(result), Keys{"title"});

  Metadata input, refused;
  std::string t = "t";
  input.setField("title", stringValue(t));
  input.setField("width", integerValue(1));
  // Only fields on the jpeg write list reach parser A and the rest come back in refused; for mp4
  // the list is empty, yet B's writeMetadata is still called once with no fields, and refused
  // holds both keys.
  ASSERT_EQ(writeMetadata("/app/a.jpeg", input, 0, &refused), 0);
  EXPECT_EQ(A::lastWritten, Keys{"title"});
  EXPECT_EQ(keysOf(refused), Keys{"width"});
  ASSERT_EQ(writeMetadata("/app/a.mp4", input, 0, &refused), 0);
  EXPECT_EQ(B::writes, 1);
  EXPECT_TRUE(B::lastWritten.empty());
  EXPECT_EQ(keysOf(refused), (Keys{"title", "width"}));

  B::thumbnailResult = kErrorInvalid;
  Thumbnail thumb;
  // The library returns 0 here although B's extractThumbnail returned kErrorInvalid.
  EXPECT_EQ(extractThumbnail("/app/a.mp4", 0, thumb), 0);
  EXPECT_EQ(B::thumbnails, 1);
  // Each use loads and unloads the parser: one loaded, none kept.
  EXPECT_EQ(A::initialized, A::finalized);
  EXPECT_EQ(B::initialized, B::finalized);
}

TEST_F(MetadataLibrary, Registry) {
  registerAB();
  // A second registerParserInfo gives kErrorAlreadySetUp, and an interface for an id with no info
  // returns 0 with no effect.
  EXPECT_EQ(registerParserInfo({A::info(30, {1}, "png", 1)}), kErrorAlreadySetUp);
  EXPECT_EQ(registerParserInterface(77, A::api()), 0);  // unknown id: ignored
  // The list starts with one entry to show that getParserInfoList appends the two registered
  // parsers after it; the copies hold no interface pointer.
  ParserInfoArray list{A::info(1, {}, "x", 1)};
  ASSERT_EQ(getParserInfoList(list), 0);
  ASSERT_EQ(list.size(), 3u);  // appended
  EXPECT_EQ(list[1].parserId, 10u);
  EXPECT_EQ(list[2].parserId, 20u);
  EXPECT_EQ(list[1].parserInterface, nullptr);  // copies carry no interface
  // After unregistering, no media type is found and info cannot be registered again: the call
  // returns kErrorNotInitialized.
  ASSERT_EQ(unregisterParserInfo(), 0);
  MimeTypeArray types;
  EXPECT_EQ(getMimeType("/app/a.jpeg", types), 0);
  EXPECT_TRUE(types.empty());
  EXPECT_EQ(registerParserInfo({A::info(10, {1}, "jpeg", kMimeTypeJpeg)}), kErrorNotInitialized);
}

TEST_F(MetadataLibrary, ParserWithoutInterfaceIsNotLoadable) {
  ASSERT_EQ(registerParserInfo({A::info(10, {1}, "jpeg", kMimeTypeJpeg)}), 0);
  Metadata request, result;
  // A parser registered without an interface cannot be loaded: the read gives kErrorNotInitialized
  // and initialize is never called.
  EXPECT_EQ(readMetadata("/app/a.jpeg", request, 0, result), kErrorNotInitialized);
  EXPECT_EQ(A::initialized, 0);
}

TEST_F(MetadataLibrary, FailingFinalizeKeepsParserLoadedAndIsReported) {
  registerAB();
  A::finalizeResult = 0x1234;
  Metadata request, result;
  // When finalize fails after a read, the read returns finalize's code and the parser stays
  // loaded, so the next read finalises again without a second initialize; the library's finalize
  // then reports the same code.
  EXPECT_EQ(readMetadata("/app/a.jpeg", request, 0, result), 0x1234);
  EXPECT_EQ(A::finalized, 1);
  // Still loaded: the next read does not initialise it again.
  EXPECT_EQ(readMetadata("/app/a.jpeg", request, 0, result), 0x1234);
  EXPECT_EQ(A::initialized, 1);
  EXPECT_EQ(finalize(), 0x1234);
  A::finalizeResult = 0;
  ASSERT_EQ(initialize(), 0);
}

class ParserManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    A::reset();
    B::reset();
    ASSERT_EQ(manager_.initialize(), 0);
  }
  void TearDown() override { EXPECT_EQ(manager_.finalize(), 0); }
  void registerAB(uint8_t flagsA) {
    ASSERT_EQ(manager_.registerParserInfo({A::info(10, {1}, "jpeg", kMimeTypeJpeg, flagsA), B::info(20, {1}, "mp4", kMimeTypeMp4)}), 0);
    ASSERT_EQ(manager_.registerParserInterface(10, A::api()), 0);
    ASSERT_EQ(manager_.registerParserInterface(20, B::api()), 0);
  }
  ParserManager manager_;
};

TEST_F(ParserManagerTest, OneLoadedNoneKept) {
  registerAB(0);
  // An exclusive parser, with no flags, is loaded on request; asking for parser 20 while 10 is
  // loaded returns kErrorBusy at once without initialising it, as does asking for 10 again with
  // kOptionNoWait, and release finalises it.
  ASSERT_EQ(manager_.requestParser(10, 0), 0);
  EXPECT_EQ(A::initialized, 1);
  EXPECT_EQ(manager_.requestParser(20, 0), kErrorBusy);
  EXPECT_EQ(B::initialized, 0);
  EXPECT_EQ(A::finalized, 0);
  EXPECT_EQ(manager_.requestParser(10, kOptionNoWait), kErrorBusy);
  ASSERT_EQ(manager_.releaseParser(10), 0);
  EXPECT_EQ(A::finalized, 1);
  ASSERT_EQ(manager_.requestParser(20, 0), 0);
  EXPECT_EQ(B::initialized, 1);
  ASSERT_EQ(manager_.releaseParser(20), 0);
  // An id never registered gives kErrorInvalid.
  EXPECT_EQ(manager_.requestParser(99, 0), kErrorInvalid);
}

TEST_F(ParserManagerTest, ShareableLoadedOnceForTwoUsers) {
  registerAB(kParserShareable);
  // A kParserShareable parser is loaded once for two holders; the first release returns kErrorBusy
  // and keeps it loaded, the second finalises it.
  ASSERT_EQ(manager_.requestParser(10, kOptionNoWait), 0);
  ASSERT_EQ(manager_.requestParser(10, kOptionNoWait), 0);
  EXPECT_EQ(A::initialized, 1);
  EXPECT_EQ(manager_.releaseParser(10), kErrorBusy);  // taken effect, still in use
  EXPECT_EQ(A::finalized, 0);
  EXPECT_EQ(manager_.releaseParser(10), 0);
  EXPECT_EQ(A::finalized, 1);
}

TEST_F(ParserManagerTest, WaitingRequestIsWokenByRelease) {
  registerAB(0);
  ASSERT_EQ(manager_.requestParser(10, 0), 0);
  std::atomic<bool> served{false};
  // The promise shows only that the thread has started, not that it waits; either way its request
  // must succeed once the main thread releases.
  std::promise<void> started;
  std::thread waiter([&] {
    started.set_value();
    // Without kOptionNoWait this request waits while the main thread holds the parser.
    EXPECT_EQ(manager_.requestParser(10, 0), 0);
    served = true;
    manager_.releaseParser(10);
  });
  started.get_future().wait();
  manager_.releaseParser(10);
  waiter.join();
  EXPECT_TRUE(served);
  // Each initialise of the parser is matched by a finalise.
  EXPECT_EQ(A::initialized, A::finalized);
}

// Eight threads on one exclusive parser: never two users at once, every
// request served.
TEST_F(ParserManagerTest, ExclusiveParserUnderContention) {
  registerAB(0);
  constexpr int kThreads = 8, kRounds = 1000;
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // A failed request skips the round, but served must reach kThreads * kRounds, so none may
        // fail.
        if (manager_.requestParser(10, 0) != 0) continue;
        int now = ++A::inUse;
        int seen = A::maxInUse;
        // compare_exchange_weak reloads seen when it fails, so the loop ends once maxInUse is at
        // least now or the exchange succeeds.
        while (now > seen && !A::maxInUse.compare_exchange_weak(seen, now)) {}
        ++served;
        --A::inUse;
        manager_.releaseParser(10);
      }
    });
  }
  for (auto& t : threads) t.join();
  // A peak above 1 would mean two threads held the exclusive parser at once.
  EXPECT_EQ(A::maxInUse, 1);
  EXPECT_EQ(served, kThreads * kRounds);
  EXPECT_EQ(A::initialized, A::finalized);
}

}  // namespace
}  // namespace vykMetadataReaderWriter::test
