#pragma once
// Fatal start-up errors: the text goes to standard error and the process ends.

#include <string_view>

namespace ombrel::app {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view text);

}  // namespace ombrel::app
