/*
 * Writes the text and a newline to standard error and flushes it, because _Exit runs no clean-up.
 */
#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace ombrel::app {

void fatal(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace ombrel::app
