// Reads of the stored user files through a read call that hands out the
// bytes in small pieces or ends early, and a hard-disk hold that is
// refused.
#include <cstdio>
#include <cstring>

#include "ozm/wyx_core/ozm_manager/user_data.h"
#include "platform/vyk_kernel.h"
#include "user_fixture.h"

using namespace ozmtest;

namespace {

// Piece size of each read, and the byte after which the file seems to end
// (-1: never).
size_t g_piece = 7;
long g_endAfter = -1;
long g_delivered = 0;

}  // namespace

namespace VykOzmManager {

int32_t _vykOzmManagerUserFileRead(int32_t fd, void* buffer, size_t size) {
  if (g_endAfter >= 0 && g_delivered >= g_endAfter) return 0;
  size_t n = size < g_piece ? size : g_piece;
  if (g_endAfter >= 0 && g_delivered + static_cast<long>(n) > g_endAfter) n = static_cast<size_t>(g_endAfter - g_delivered);
  const int32_t got = vykKernelRead(fd, buffer, n);
  if (got > 0) g_delivered += got;
  return got;
}

}  // namespace VykOzmManager

namespace {

class PieceReads : public UserFiles {
 protected:
  void SetUp() override {
    UserFiles::SetUp();
    ASSERT_EQ(store_.Init(kBound), 0);
    writeSignedIn(kBound, kBoundAccount, "PlayerOne");
  }
  bool readsInPieces() {
    bool ok = true;
    for (size_t piece : {1ul, 7ul, 100ul, 4096ul}) {
      g_piece = piece;
      g_endAfter = -1;
      VykOzmManager::VykOzmManagerRefreshTokenData token;
      VykOzmManager::VykOzmManagerAccountData account;
      ok = ok && store_.readRefreshTokenData(&token) == 0 &&
           std::strcmp(token.refreshToken.token, "refresh-PlayerOne") == 0;
      ok = ok && store_.readAccountData(&account) == 0;
    }
    for (long end : {0l, 1l, 200l, 367l}) {
      g_piece = 64;
      g_endAfter = end;
      g_delivered = 0;
      VykOzmManager::VykOzmManagerRefreshTokenData token;
      ok = ok && store_.readRefreshTokenData(&token) == VYK_KERNEL_ERROR_EIO;
    }
    return ok;
  }
  VykOzmManager::UserDataStore store_;
};

// A file read in pieces is read whole; one that ends before its size is a
// read failure, not a digest mismatch.
TEST_F(PieceReads, ReadUntilTheWholeSizeArrived) {
  EXPECT_EXIT(std::_Exit(readsInPieces() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// A refused hold (a full holder table) is answered with its code and is
// not released.
TEST_F(PieceReads, ARefusedHoldIsNotReleased) {
  vyk::test::disk_holder::refuseAcquisitions(true);
  VykOzmManager::VykOzmManagerRefreshTokenData token;
  EXPECT_EQ(store_.readRefreshTokenData(&token), -1);
  vyk::test::disk_holder::refuseAcquisitions(false);
  EXPECT_EQ(vyk::test::disk_holder::record(), std::vector<std::string>{"acquire OzmManager -1"});
}

}  // namespace
