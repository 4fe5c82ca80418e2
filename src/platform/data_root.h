// Every absolute path the daemon names ("/user/...", "/xom_user",
// "/etc/resolv.conf", "/dev/...") lives under one data root on this host,
// given by the environment setting VYK_ROOT.  All file access of the daemon
// maps its paths through here, so nothing outside the root is ever touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyk::platform {

// The data root: $VYK_ROOT, or "./var" when it is not set.  Read on every
// call, so tests may point it elsewhere with setenv().
std::string dataRoot();

// Maps a daemon path to the host path.  Absolute paths are normalised
// lexically ("." and ".." resolved, never above "/") and placed under the
// data root; relative paths are returned unchanged.
std::string hostPath(const char* daemonPath);

// The same into a caller buffer; false when it does not fit or the path is null.
bool hostPath(const char* daemonPath, char* out, size_t outSize);

// Takes the exclusive lock of the data root for the rest of the process:
// 0, VYK_KERNEL_ERROR_EAGAIN when another process holds it, or the error
// of opening the root.
int32_t lockDataRoot();

// Files and folders the process creates from now on are for its owner
// alone (umask 077), whatever mask it inherited: the root holds tokens,
// keys and the users' records.
void ownerOnlyNewFiles();

}  // namespace vyk::platform
