// Windows: large pages need a privilege an ordinary user lacks, so the hint is dropped.
#include "platform/memory.h"

namespace ombrel::platform {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  (void)data;
  (void)size;
}

}  // namespace ombrel::platform
