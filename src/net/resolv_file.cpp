// The resolver file, read once at library start, and the bring-up helpers
// of the control libraries.
#include <cstring>

#include "net/vyk_net_config.h"
#include "platform/vyk_kernel.h"

namespace {

constexpr int kLineMax = 64;  // at most 63 characters a line

// Line reader over a kernel descriptor, a line cut at 63 characters as a
// 64-byte line buffer cuts it.
class LineReader {
 public:
  explicit LineReader(int32_t fd) : fd_(fd) {}
  bool next(char line[kLineMax]) {
    int n = 0;
    while (n < kLineMax - 1) {
      if (pos_ == len_) {
        int32_t r = vykKernelRead(fd_, buf_, sizeof(buf_));
        if (r <= 0) break;
        pos_ = 0;
        len_ = r;
      }
      char c = buf_[pos_++];
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = '\0';
    return n > 0;
  }

 private:
  int32_t fd_;
  char buf_[512];
  int32_t pos_ = 0, len_ = 0;
};

}  // namespace

int32_t ___vyk_net_ctl_set_dns(void) {
  int32_t fd = vykKernelOpen("/etc/resolv.conf", VYK_KERNEL_O_RDONLY, 0);
  if (fd < 0) return 0;
  LineReader reader(fd);
  char line[kLineMax];
  while (reader.next(line)) {
    if (line[0] == '#' || line[0] == ';') continue;
    if (std::strncmp(line, "nameserver", 10) != 0) continue;
    if (line[10] != ' ' && line[10] != '\t') continue;
    char* word = line + 10;
    while (*word == ' ' || *word == '\t') ++word;
    word[std::strcspn(word, ";# \t\n")] = '\0';
    if (*word == '\0') continue;
    VykNetInAddr servers[2] = {0, 0};
    if (vykNetInetPtonEx(VYK_NET_AF_INET, word, &servers[0]) != 1) servers[0] = 0;
    vykNetSetDnsInfoToKernel(servers, 0);
    break;
  }
  vykKernelClose(fd);
  return 0;
}

int32_t ___vyk_net_ctl_up(int32_t nameIndex, VykNetInAddr address, VykNetInAddr netmask,
                          VykNetInAddr gateway) {
  int32_t rc = vykNetConfigUpInterface(nameIndex);
  if (rc < 0) return rc;
  rc = vykNetConfigSetIfaddr(nameIndex, address, 0, netmask);
  if (rc < 0) return rc;
  if (gateway != 0) rc = vykNetConfigSetDefaultRoute(gateway);
  return rc < 0 ? rc : 0;
}

int32_t ___vyk_net_ctl_down(int32_t nameIndex) {
  vykNetConfigDelIfaddr(nameIndex);
  vykNetConfigDownInterface(nameIndex);
  return 0;
}
