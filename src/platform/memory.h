#pragma once
// Hints to the OS about large buffers.

#include <cstddef>

namespace ombrel::platform {

// Asks for transparent huge pages over the whole pages inside
// [data, data + size). A large buffer filled once then faults in far fewer
// pages. Only a hint: nothing happens where the OS declines.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace ombrel::platform
