// Only Win32 code. Each child that leads a group of its own, or must die with
// the host, is put in a job object of its own before it runs: terminating the
// job ends the whole tree the child started, and a job made to kill on close
// ends that tree when the host ends, however it ends (its handles close then).
#include "platform/process.h"

#include <io.h>

#include <algorithm>
#include <mutex>

#include "platform/files.h"
#include "platform/win32/win32_text.h"

namespace ombrel::platform {
namespace detail {

struct ChildState {
  std::mutex mutex;
  win32::UniqueHandle process;
  win32::UniqueHandle job;
  DWORD pid = 0;
  bool leads_group = false;
  bool reaped = false;
  ExitStatus status;

  bool poll_locked() {
    if (reaped) return true;
    if (::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    reaped = true;
    status =
        ::GetExitCodeProcess(process.get(), &code) ? ExitStatus{false, static_cast<int>(code)} : ExitStatus{false, -1};
    return true;
  }

  // The exit code 1 is what the child's owner sees for a terminated child.
  void kill_locked() {
    if (reaped) return;
    if (leads_group && job && ::TerminateJobObject(job.get(), 1)) return;
    ::TerminateProcess(process.get(), 1);
  }
};

}  // namespace detail

namespace {

using detail::ChildState;
using win32::UniqueHandle;

// Children given up by their owners: their jobs stay open (and kill on close
// with the host) until they end.
struct Released {
  std::mutex mutex;
  std::vector<std::shared_ptr<ChildState>> children;

  void add(std::shared_ptr<ChildState> state) {
    std::lock_guard lock(mutex);
    std::erase_if(children, [](const std::shared_ptr<ChildState>& s) {
      std::lock_guard child_lock(s->mutex);
      return s->poll_locked();
    });
    children.push_back(std::move(state));
  }
};

Released& released() {
  static Released* instance = new Released;  // never destroyed: the jobs live to the end
  return *instance;
}

void terminate_state(const std::shared_ptr<ChildState>& state, std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(state->mutex);
    if (state->poll_locked()) return;
    state->kill_locked();
  }
  ::WaitForSingleObject(state->process.get(), static_cast<DWORD>(std::max<long long>(wait.count(), 0)));
  std::lock_guard lock(state->mutex);
  state->poll_locked();
}

// The usual Windows command-line quoting, which CommandLineToArgvW and the C
// runtime undo: quotes around an argument with blanks (or an empty one), each
// quote preceded by 2n+1 backslashes, trailing backslashes doubled inside quotes.
void append_argument(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line.push_back(L' ');
  const bool quoted = arg.empty() || arg.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
  if (!quoted) {
    line.append(arg);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') line.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    line.push_back(c);
  }
  line.append(backslashes, L'\\');
  line.push_back(L'"');
}

bool same_name(std::wstring_view entry, std::wstring_view name) {
  // Variable names compare without regard to case on Windows.
  return entry.size() > name.size() && entry[name.size()] == L'=' &&
         ::CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                                TRUE) == CSTR_EQUAL;
}

// The host's environment with the request's variables set over it, as a
// block of NUL-ended "name=value" strings ended by one more NUL.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::pair<std::wstring, std::wstring>> wide;
  for (const auto& [name, value] : overrides) wide.emplace_back(win32::widen(name), win32::widen(value));
  std::wstring block;
  if (wchar_t* strings = ::GetEnvironmentStringsW(); strings != nullptr) {
    for (const wchar_t* e = strings; *e != L'\0'; e += std::wcslen(e) + 1) {
      const std::wstring_view entry(e);
      const bool replaced =
          std::ranges::any_of(wide, [&](const auto& variable) { return same_name(entry, variable.first); });
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : wide) block.append(name).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An inheritable copy of a descriptor's handle, or of the host's own standard
// handle for -1; empty when there is none (a graphical program has none).
std::expected<UniqueHandle, std::string> inheritable(int fd, DWORD standard) {
  HANDLE source = fd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(fd)) : ::GetStdHandle(standard);
  if (source == nullptr || source == INVALID_HANDLE_VALUE) {
    if (fd >= 0) return std::unexpected(system_error_text(ERROR_INVALID_HANDLE));
    return UniqueHandle();
  }
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return std::unexpected(win32::last_error_text());
  }
  return UniqueHandle(copy);
}

struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data()); }
  ~AttributeList() {
    if (!storage.empty()) ::DeleteProcThreadAttributeList(get());
  }
};

std::expected<UniqueHandle, std::string> make_job(bool kill_on_close) {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(win32::last_error_text());
  if (kill_on_close) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return std::unexpected(win32::last_error_text());
    }
  }
  return job;
}

bool is_bare_name(const std::filesystem::path& program) {
  return program.native().find_first_of(L"/\\:") == std::wstring::npos;
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_program(const std::string& name) {
  const DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring search(path_size, L'\0');
  search.resize(::GetEnvironmentVariableW(L"PATH", search.data(), path_size));
  const std::wstring wide_name = win32::widen(name);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::SearchPathW(search.empty() ? L"." : search.c_str(), wide_name.c_str(), L".exe",
                                       static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return std::unexpected(win32::last_error_text());
    if (length < found.size()) {
      found.resize(length);
      return std::filesystem::path(found);
    }
    found.resize(length);
  }
}

std::expected<ChildProcess, std::string> spawn(const SpawnRequest& request) {
  if (request.program.empty()) return std::unexpected(system_error_text(ERROR_FILE_NOT_FOUND));
  std::filesystem::path program;
  if (is_bare_name(request.program)) {
    auto found = find_program(win32::narrow(request.program.native()));
    if (!found) return std::unexpected(found.error());
    program = *found;
  } else {
    std::error_code ec;
    program = std::filesystem::absolute(request.program, ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
  }

  std::wstring command_line;
  append_argument(command_line, program.native());
  for (const auto& argument : request.arguments) append_argument(command_line, win32::widen(argument));
  std::wstring environment = environment_block(request.environment);

  // One start at a time: the inheritable copies exist only while it runs, so
  // no other start hands them to its child.
  static std::mutex starting;
  std::lock_guard lock(starting);

  auto in = inheritable(-1, STD_INPUT_HANDLE);
  if (!in) return std::unexpected(in.error());
  auto out = inheritable(request.stdout_fd, STD_OUTPUT_HANDLE);
  if (!out) return std::unexpected(out.error());
  auto err = inheritable(request.stderr_fd, STD_ERROR_HANDLE);
  if (!err) return std::unexpected(err.error());
  std::vector<HANDLE> handles;
  for (const auto* h : {&*in, &*out, &*err}) {
    if (*h) handles.push_back(h->get());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->get();
  startup.StartupInfo.hStdOutput = out->get();
  startup.StartupInfo.hStdError = err->get();
  // Only the three standard handles are inherited, whatever else is inheritable.
  AttributeList attributes;
  SIZE_T attributes_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  attributes.storage.resize(attributes_size);
  if (!::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &attributes_size)) {
    attributes.storage.clear();
    return std::unexpected(win32::last_error_text());
  }
  if (!handles.empty() &&
      !::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return std::unexpected(win32::last_error_text());
  }
  startup.lpAttributeList = attributes.get();

  UniqueHandle job;
  if (request.own_process_group || request.die_with_host) {
    auto made = make_job(request.die_with_host);
    if (!made) return std::unexpected(made.error());
    job = std::move(*made);
  }

  // Suspended until it is in its job, so nothing it starts can escape the job.
  const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  const wchar_t* cwd = request.working_directory.empty() ? nullptr : request.working_directory.c_str();
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, !handles.empty(), flags,
                        environment.data(), cwd, &startup.StartupInfo, &info)) {
    return std::unexpected(win32::last_error_text());
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (job && !::AssignProcessToJobObject(job.get(), process.get())) {
    const std::string error = win32::last_error_text();
    ::TerminateProcess(process.get(), 1);
    return std::unexpected(error);
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const std::string error = win32::last_error_text();
    ::TerminateProcess(process.get(), 1);
    return std::unexpected(error);
  }

  auto state = std::make_shared<ChildState>();
  state->process = std::move(process);
  state->job = std::move(job);
  state->pid = info.dwProcessId;
  state->leads_group = request.own_process_group;
  return ChildProcess(std::move(state));
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (state_) terminate(std::chrono::milliseconds(1000));
    state_ = std::move(other.state_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (state_) terminate(std::chrono::milliseconds(1000));
}

int ChildProcess::pid() const { return state_ ? static_cast<int>(state_->pid) : -1; }

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (!state_->poll_locked()) return std::nullopt;
  return state_->status;
}

void ChildProcess::terminate(std::chrono::milliseconds wait) {
  if (!state_) return;
  auto state = std::move(state_);
  terminate_state(state, wait);
}

void ChildProcess::release() {
  if (!state_) return;
  auto state = std::move(state_);
  {
    std::lock_guard lock(state->mutex);
    if (state->poll_locked()) return;
  }
  released().add(std::move(state));
}

void ChildWatch::terminate(std::chrono::milliseconds wait) const {
  if (auto state = state_.lock()) terminate_state(state, wait);
}

bool ChildWatch::alive() const {
  auto state = state_.lock();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  return !state->poll_locked();
}

}  // namespace ombrel::platform
