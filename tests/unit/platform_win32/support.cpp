#include "support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/files.h"
#include "platform/open.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/unique_dir.h"

namespace ombrel::platform::test {

TempDir::TempDir() {
  auto made = create_unique_directory(temp_dir(), "ombrel-win32-", 10);
  if (!made) std::abort();
  path_ = *made;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string error_code_suffix(unsigned long code) { return "(os error " + std::to_string(code) + ")"; }

bool process_running(unsigned long pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return false;
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

// Runs the test program in `role` with its output in a file, and waits for it.
Run run_role(const std::string& role, std::vector<std::string> arguments,
             std::vector<std::pair<std::string, std::string>> extra_env, const std::filesystem::path& cwd) {
  TempDir dir;
  const auto out_path = dir.path() / "out.txt";
  auto out = open_append(out_path);
  EXPECT_TRUE(out.has_value());
  SpawnRequest request;
  request.program = *executable_path();
  request.arguments = std::move(arguments);
  request.working_directory = cwd;
  request.environment = {{kRoleVariable, role}};
  request.environment.insert(request.environment.end(), extra_env.begin(), extra_env.end());
  request.stdout_fd = out->get();
  request.stderr_fd = out->get();
  auto child = spawn(request);
  EXPECT_TRUE(child.has_value()) << child.error();
  Run run;
  if (!child) return run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(run.status = child->try_wait()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.out = read_file(out_path).value_or("");
  return run;
}

std::optional<std::string> wait_for_text(const std::filesystem::path& file, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = read_file(file); text && !text->empty()) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

namespace {

[[noreturn]] void finish(int code) {
  std::fflush(nullptr);
  exit_now(code);
}

void write_out(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A child of the test program that runs the same program with another role.
ChildProcess start_self(const std::string& role, bool die_with_host) {
  SpawnRequest request;
  request.program = *executable_path();
  request.environment = {{kRoleVariable, role}};
  request.own_process_group = true;
  request.die_with_host = die_with_host;
  auto child = spawn(request);
  if (!child) finish(90);
  return std::move(*child);
}

}  // namespace

void run_role_if_asked() {
  const auto role = env(kRoleVariable);
  if (!role) return;
  if (*role == "exit7") finish(7);
  if (*role == "args") {
    // One argument a line, as the child's own command line parser sees them.
    std::string text;
    for (const auto& a : process_arguments()) text += "[" + a + "]\n";
    write_out(text);
    finish(0);
  }
  if (*role == "env") {
    write_out(env("OMBREL_PROBE").value_or("<unset>") + "|" + env("ombrel_case").value_or("<unset>"));
    finish(0);
  }
  if (*role == "cwd") {
    write_out(native_text(std::filesystem::current_path()));
    finish(0);
  }
  if (*role == "stderr") {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "to stderr\n", 10, &written, nullptr);
    write_out("to stdout\n");
    finish(0);
  }
  if (*role == "server") {
    // Plays the server: what it was started with, on its standard output.
    std::string text;
    for (const auto& a : process_arguments()) text += "[" + a + "]";
    text += " cwd=" + native_text(std::filesystem::current_path());
    for (const char* name : {"PORT", "HOSTNAME", "NODE_ENV", "DATABASE_URL"}) {
      text += std::string(" ") + name + "=" + env(name).value_or("<unset>");
    }
    write_out(text + " END\n");
    finish(0);
  }
  if (*role == "sleep") {
    ::Sleep(60000);
    finish(0);
  }
  if (*role == "parent") {
    // Starts a grandchild that would outlive it, reports the grandchild's id, then waits.
    ChildProcess grandchild = start_self("sleep", false);
    write_out(std::to_string(grandchild.pid()));
    grandchild.release();
    ::Sleep(60000);
    finish(0);
  }
  if (*role == "host") {
    // A host whose server must die with it: the grandchild is in a kill-on-close job.
    ChildProcess server = start_self("sleep", true);
    write_out(std::to_string(server.pid()));
    server.release();
    ::Sleep(60000);
    finish(0);
  }
  if (*role == "instance" || *role == "instance-holder") {
    // A start of the application in the folder OMBREL_INSTANCE_DIR: says
    // whether it was the first; a holder then keeps the lock and answers.
    auto claim = SingleInstance::claim(path_from_native_text(env("OMBREL_INSTANCE_DIR").value_or("")));
    if (!claim) finish(92);
    if (claim->first() && *role == "instance-holder") {
      if (!claim->on_request([] {})) finish(93);
      write_out("first");
      ::Sleep(60000);
    }
    write_out(claim->first() ? "first" : "later");
    finish(0);
  }
  finish(91);
}

}  // namespace ombrel::platform::test
