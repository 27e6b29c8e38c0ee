// Only generic POSIX code.
#include "platform/unique_fd.h"

#include <unistd.h>

namespace ombrel::platform {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace ombrel::platform
