#pragma once
// What the process supervisor tells the host that started it, over the
// descriptor kReportFd it inherits. Shared by the supervisor program and the
// host's spawn code.

#include <cstdint>

namespace ombrel::platform::supervisor {

// The descriptor number on which the supervisor writes its reports.
inline constexpr int kReportFd = 3;

enum class ReportKind : std::int32_t {
  StartFailed = 1,  // a: the errno of the failed step; the supervisor exits
  Started = 2,      // a: the supervised child's pid
  Ended = 3,        // a: 1 when b is a signal number, 0 when b is an exit code
};

struct Report {
  ReportKind kind;
  std::int32_t a = 0;
  std::int32_t b = 0;
};

}  // namespace ombrel::platform::supervisor
