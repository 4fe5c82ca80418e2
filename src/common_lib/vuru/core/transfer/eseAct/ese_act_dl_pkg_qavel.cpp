// The package download's side of play-while-installing: the hand-over of
// the rest of a package to the chunk transfer, and the game's chunk status
// rebuilt from its bitmap before install.
#include "common_lib/vuru/core/qavel/ese_qavel_bitmap.h"
#include "common_lib/vuru/core/qavel/ese_qavel_chunk_resolver.h"
#include "common_lib/vuru/core/task/ese_install_path.h"
#include "common_lib/vuru/core/task/ese_param_key.h"
#include "common_lib/vuru/core/task/ese_result.h"
#include "common_lib/vuru/core/task/ese_task.h"
#include "common_lib/vuru/core/transfer/eseAct/ese_act_dl_pkg.h"
#include "common_lib/vuru/core/transfer/eseBase/ese_reader.h"

namespace ese {

namespace {

// The package's play-while-installing chunk table, read from the file.
int32_t loadTable(const esestring& outputPath, const EseCancel& cancel, EseQavelChunkResolver& resolver) {
  EseFileReader reader(&cancel);
  int32_t rc = reader.open(outputPath.c_str());
  if (rc != 0) return rc;
  EsePkgInformation info;
  if ((rc = EseOzmResolver::GetPkgInfo(reader, info)) != 0) return rc;
  if (!info.firstChunkTable.present) return kEseErrNoChunkTable;
  return resolver.Load(reader, info.firstChunkTable.offset, info.firstChunkTable.size);
}

}  // namespace

int32_t EseActDlPkg::handOver(DownloadContext& context, EseMultipackageReader&, IEseTaskProgressListener&,
                              EseQavelBitmap&) {
  EseQavelChunkResolver resolver;
  int32_t rc = loadTable(context.outputPath, m_cancel, resolver);
  if (rc != 0) return rc;
  return kEseErrNotSupported;
}

int32_t EseActDlPkgGame::preInstall(const esestring&, const esestring& outputPath) {
  EseQavelChunkResolver resolver;
  int32_t rc = loadTable(outputPath, m_cancel, resolver);
  if (rc != 0) return rc;
  esestring bitmapPath;
  EseQavelBitmap bitmap;
  if ((rc = EseTaskPathUtil::ChangeExtensionForQavelBitmap(outputPath, bitmapPath)) != 0 ||
      (rc = bitmap.open(bitmapPath.c_str())) != 0)
    return rc;
  bool off = false;
  if ((rc = getValue(ESE_PARAM_KEY_CHUNK_TRACKING, off)) != 0) return rc;
  if (!off) return 0;
  if (resolver.getChunkCount() == 0) return kEseErrNoChunks;
  return kEseErrNotSupported;
}

}  // namespace ese
