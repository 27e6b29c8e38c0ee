// Only Win32 code: descriptors are the C runtime's, each owning one kernel handle.
#include "platform/unique_fd.h"

#include <io.h>

namespace ombrel::platform {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

}  // namespace ombrel::platform
