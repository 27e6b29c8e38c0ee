#pragma once
// Shared by the Windows platform tests: a temporary folder, the test program
// playing a child (re-run with a role), and checks of Windows error texts by
// their code, since Wine's wording differs from Windows'.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace ombrel::platform::test {

// The variable that tells the re-run test program which child to play.
inline constexpr const char* kRoleVariable = "OMBREL_WIN32_TEST_ROLE";

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "(os error N)" ends a system error text of code N.
std::string error_code_suffix(unsigned long code);

struct Run {
  std::optional<ExitStatus> status;  // none when it did not end within 20 s
  std::string out;                   // its standard output and error
};

// Runs the test program in `role` with its output in a file, and waits for it.
Run run_role(const std::string& role, std::vector<std::string> arguments = {},
             std::vector<std::pair<std::string, std::string>> extra_env = {}, const std::filesystem::path& cwd = {});

// Plays the child named by kRoleVariable, if set; never returns then.
void run_role_if_asked();

// Whether a process with this id still runs.
bool process_running(unsigned long pid);

// Waits up to `ms` for a file to hold text, which it returns.
std::optional<std::string> wait_for_text(const std::filesystem::path& file, int ms);

}  // namespace ombrel::platform::test
