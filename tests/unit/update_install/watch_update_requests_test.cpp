// The update-request thread against a real update folder (APPDATA points into
// a temporary folder), a real HTTPS release server and installers signed by
// the minisign CLI, with a short poll interval.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "install_fixtures.h"
#include "platform/installer_start.h"
#include "platform/paths.h"
#include "update/watch_update_requests.h"

namespace ombrel::update {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The line the watcher logs each time it takes a flag; several tests count it.
const std::string kRequested = "UPDATE: install requested via flag file";

// Splits at '\n' and drops any text after the last newline, so a line still being written is not
// returned. A missing file gives no lines.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  const std::string text = platform::read_file(file).value_or("");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The settings every watcher here runs with, pointing at `origin`.
WatcherSettings settings_for(const std::string& origin) {
  WatcherSettings s;
  s.update_server_origin = origin;
  s.release_repository = origin + "/repo";
  s.updater.settings.pubkey = Pki::get().pubkey();
  s.updater.settings.install_mode = InstallMode::Passive;
  s.updater.settings.transport.ca_bundle = Pki::get().ca().string();
  s.updater.settings.product_name = "Ombrel";
  // value() throws if parsing fails. 0.3.2 is below the 0.3.3 that offer_release serves, so that
  // release counts as newer.
  s.updater.settings.running_version = parse_semver("0.3.2").value();
  s.updater.settings.target = "windows";
  s.updater.settings.arch = "x86_64";
  s.updater.settings.packaging_mark = "nsis";
  // A 50 ms poll keeps each wait far inside eventually's 20-second limit.
  s.poll_interval = 50ms;
  return s;
}

// Each test gets its own APPDATA, TMPDIR and work folder, plus a release server running before the
// test body starts. Its pre-exit and launch hooks only record into events_ and launched_, and
// start nothing.
class Watcher : public testing::Test {
 protected:
  // The previous values are saved before being overwritten, so TearDown can put them back or unset
  // them.
  void SetUp() override {
    saved_appdata_ = platform::env("APPDATA");
    saved_tmpdir_ = platform::env("TMPDIR");
    ::setenv("APPDATA", appdata_.path().c_str(), 1);
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    fs::create_directories(dir_);
    // Built here, after server_ has its port, so the origin names the running server.
    settings_ = settings_for(server_.origin());
    // Both run on the job thread while the test polls: the mutex orders them.
    settings_.updater.settings.pre_exit_cleanup = [this] {
      std::lock_guard lock(mutex_);
      events_.push_back("cleanup");
    };
    // Calls before_start first, as the real launcher at 722 does, so "cleanup" is always recorded
    // before "launch". It then reports success without starting anything.
    settings_.launch_installer = [this](const InstallerCommand& cmd,
                                        const std::function<void()>& before_start) -> std::expected<void, std::string> {
      before_start();
      std::lock_guard lock(mutex_);
      events_.push_back("launch");
      launched_ = cmd;
      return {};
    };
  }
  // The thread is stopped before the variables are restored, so no job runs with the real APPDATA
  // or TMPDIR.
  void TearDown() override {
    stop();
    restore("APPDATA", saved_appdata_);
    restore("TMPDIR", saved_tmpdir_);
  }
  // nullopt means the variable was absent before, so it is unset rather than set to an empty
  // value.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // The job thread reads settings_ and dir_, so tests change settings_ only before calling
  // start().
  void start() {
    thread_ = std::jthread(
        [this](std::stop_token stop) { watch_update_requests(ombrel::log::BootLog(log_), dir_, settings_, stop); });
  }
  // Can be called twice, as TearDown does after a test's own stop(): after the first join the
  // thread is no longer joinable.
  void stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  // The file's presence is the request. NoNetwork writes arbitrary text and still gets an answer.
  void request(const std::string& content = "") { ASSERT_TRUE(platform::write_file(flag_, content)); }
  std::string status() const { return platform::read_file(dir_ / "update-status.txt").value_or("<none>"); }
  std::vector<std::string> log() const { return lines_of(log_); }
  size_t count(const std::string& line) const {
    const auto lines = log();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Waits until `n` requests have been answered with a failure.
  bool failures_reach(size_t n) {
    // Counts lines starting with "UPDATE: failed: ", so a test can wait for its n-th answer
    // without knowing the text.
    return eventually([&] {
      const auto lines = log();
      return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
               return l.rfind("UPDATE: failed: ", 0) == 0;
             })) >= n;
    });
  }

  // Serves `bytes` as a release 0.3.3 on the stable line, signed by `signer`
  // (the installer itself when empty).
  void offer_release(const std::string& bytes, const fs::path& signer = {}) {
    // Always the same name, so each call replaces the release served before.
    const fs::path file = work_.path() / "installer.bin";
    (void)platform::write_file(file, bytes);
    // With a signer given, the signature is made over another file: it is well formed but does not
    // match the served bytes.
    const std::string sig = Pki::get().sign(signer.empty() ? file : signer);
    // Rewriting the routes file changes what the running server answers. The manifest offers 0.3.3
    // at /dl/installer.bin, which is served from the file just written.
    server_.set_routes(
        {{"/stable/latest.json", {{"body", manifest("0.3.3", server_.origin() + "/dl/installer.bin", sig).dump()}}},
         {"/dl/installer.bin", {{"file", file.string()}}}});
  }

  TempDir appdata_{"install-appdata"};
  TempDir tmp_{"install-tmp"};
  TempDir work_{"install-work"};
  // Declared after work_, and members are built in declaration order, so the routes and log files
  // land in a folder that already exists.
  ReleaseServer server_{work_.path()};
  // The update folder under APPDATA; the flag, the status and channel.txt all live here.
  const fs::path dir_ = appdata_.path() / "com.ombrel.desktop";
  const fs::path flag_ = dir_ / "install-update.flag";
  // The file the BootLog writes to and log() reads back.
  const fs::path log_ = work_.path() / "logs" / "server.log";
  WatcherSettings settings_;
  // Locks because the job thread appends while the test reads.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<InstallerCommand> launched() const {
    std::lock_guard lock(mutex_);
    return launched_;
  }

  // mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::optional<InstallerCommand> launched_;
  std::optional<std::string> saved_appdata_, saved_tmpdir_;
  // Declared last, so it is destroyed first: the jthread stops and joins before the settings,
  // folders and server it uses are destroyed.
  std::jthread thread_;
};

// An old status with an hour-old timestamp, and no flag. After 400 ms the status must keep both
// its text and its time, and nothing may appear in the log or on the server.
TEST_F(Watcher, StatusLeftByAFormerRunIsNotTouched) {
  (void)platform::write_file(dir_ / "update-status.txt", "installing");
  const auto old_time = fs::file_time_type::clock::now() - 1h;
  fs::last_write_time(dir_ / "update-status.txt", old_time);
  start();
  std::this_thread::sleep_for(400ms);
  stop();
  EXPECT_EQ(status(), "installing");
  EXPECT_EQ(fs::last_write_time(dir_ / "update-status.txt"), old_time);
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Watcher, NoNetwork) {
  // The lambda copies the fixture launcher out of settings_ before the assignment replaces it;
  // pre_exit_cleanup is not carried over. Port 1 on loopback is expected to refuse the connection.
  settings_ = [&] {
    auto s = settings_for("https://127.0.0.1:1");
    s.launch_installer = settings_.launch_installer;
    return s;
  }();
  start();
  request("any content at all\n");
  ASSERT_TRUE(failures_reach(1));
  // The status is "error: " followed by the same message the log repeats after "UPDATE: failed: ".
  // The message must hold more than the "check: " prefix.
  const std::string st = status();
  ASSERT_EQ(st.rfind("error: check: ", 0), 0u) << st;
  const std::string message = st.substr(std::string("error: ").size());
  EXPECT_GT(message.size(), std::string("check: ").size());
  EXPECT_EQ(log(), (std::vector<std::string>{kRequested, "UPDATE: failed: " + message}));
  // The flag is removed even though the request failed.
  EXPECT_FALSE(fs::exists(flag_));
}

// Both channels serve the running version, so both answers are "no update available". The
// "beta\r\n" written to channel.txt is read at the next request with its line ending removed, as
// the logged URLs show.
TEST_F(Watcher, NoUpdateAvailableAndTheChannelIsReadPerRequest) {
  const std::string same = manifest("0.3.2", "https://127.0.0.1:1/x", "sig").dump();
  server_.set_routes({{"/stable/latest.json", {{"body", same}}}, {"/beta/latest.json", {{"body", same}}}});
  start();
  request();
  ASSERT_TRUE(failures_reach(1));
  EXPECT_EQ(status(), "error: no update available");

  (void)platform::write_file(dir_ / "channel.txt", "beta\r\n");
  request();
  ASSERT_TRUE(failures_reach(2));
  EXPECT_EQ(status(), "error: no update available");
  EXPECT_EQ(log(), (std::vector<std::string>{kRequested, "UPDATE: failed: no update available", kRequested,
                                             "UPDATE: failed: no update available"}));
  // Exactly one server request per flag, so nothing is fetched between flags.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["url"], "/stable/latest.json");
  EXPECT_EQ(requests[1]["url"], "/beta/latest.json");
}

// The download answers 404 after "installing 0.3.3" was logged, so the signature text is never
// used. The error gains the "download/install: " prefix.
TEST_F(Watcher, InstallerAnswered404) {
  server_.set_routes(
      {{"/stable/latest.json", {{"body", manifest("0.3.3", server_.origin() + "/dl/missing.exe", "c2ln").dump()}}}});
  start();
  request();
  ASSERT_TRUE(failures_reach(1));
  const std::string message = "download/install: `Download request failed with status: 404 Not Found`";
  EXPECT_EQ(status(), "error: " + message);
  EXPECT_EQ(log(), (std::vector<std::string>{kRequested, "UPDATE: installing 0.3.3", "UPDATE: failed: " + message}));
}

// With a signature over other bytes, the job fails after logging "installing". It leaves no
// Ombrel- entry in TMPDIR and calls neither cleanup nor launch.
TEST_F(Watcher, BadSignatureWritesAndStartsNothing) {
  const fs::path other = work_.path() / "other.bin";
  (void)platform::write_file(other, "MZ something else");
  offer_release("MZ the installer", other);
  start();
  request();
  ASSERT_TRUE(failures_reach(1));
  EXPECT_EQ(status(), "error: download/install: The signature verification failed");
  EXPECT_EQ(log(), (std::vector<std::string>{kRequested, "UPDATE: installing 0.3.3",
                                             "UPDATE: failed: download/install: The signature verification failed"}));
  EXPECT_TRUE(entries_starting_with(tmp_.path(), "Ombrel-").empty());
  EXPECT_TRUE(events().empty());
}

// The launcher throws. The exception's text must end up in the status and the log, once per
// request, and the thread must take the next flag the same way, giving two attempts and two of
// each line.
TEST_F(Watcher, AnExceptionInTheJobEndsInTheStatusOnce) {
  offer_release("MZ the installer");
  int attempts = 0;
  settings_.launch_installer = [&](const InstallerCommand&,
                                   const std::function<void()>&) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex_);
    ++attempts;
    throw std::runtime_error("the installer could not be handed over");
  };
  start();
  request();
  ASSERT_TRUE(failures_reach(1));
  const std::string message = "download/install: the installer could not be handed over";
  EXPECT_EQ(status(), "error: " + message);
  // The watcher lives on and answers the next request the same way.
  request();
  ASSERT_TRUE(failures_reach(2));
  stop();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(count("UPDATE: installing 0.3.3"), 2u);
  EXPECT_EQ(count("UPDATE: failed: " + message), 2u);
}

// Uses the real start_installer. Its callback runs before_start and then records "launch", so an
// empty events() shows that cleanup never ran. The MZ bytes pass the signature check but are
// refused as not runnable here. on_install_failed receives the same message without "error: ", and
// the updater folder is gone.
TEST_F(Watcher, AnInstallerThatDoesNotStartLeavesTheHostRunning) {
  offer_release("MZ a program for another system");
  std::vector<std::string> told;
  settings_.on_install_failed = [&](const std::string& reason) {
    std::lock_guard lock(mutex_);
    told.push_back(reason);
  };
  // The host's own launcher, but one that returns where the host would end.
  settings_.launch_installer = [this](const InstallerCommand& cmd, const std::function<void()>& before_start) {
    return platform::start_installer(cmd.folder, cmd.program, cmd.posix_arguments, cmd.parameters, [&] {
      before_start();
      std::lock_guard lock(mutex_);
      events_.push_back("launch");
    });
  };
  start();
  request();
  ASSERT_TRUE(failures_reach(1));
  stop();
  const auto dirs = entries_starting_with(tmp_.path(), "Ombrel-0.3.3-updater-");
  const std::string st = status();
  EXPECT_TRUE(st.starts_with("error: install: the installer `")) << st;
  EXPECT_TRUE(st.ends_with("` is not a program this system can run")) << st;
  // substr(7) drops "error: ", which is seven characters long.
  EXPECT_EQ(log().back(), "UPDATE: failed: " + st.substr(7));
  EXPECT_EQ(told, (std::vector<std::string>{st.substr(7)}));
  // Checked before anything was given up; the folder went with the failure.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(dirs.empty());
}

// Runs on the test thread with no stop token. The flag is taken, kRequested is logged and
// "installing" is written. Then the origin fails to parse: the message goes to stderr and the call
// returns without contacting the server.
TEST_F(Watcher, UnparsableBuiltInAddressStopsTheThread) {
  settings_.update_server_origin = "not an address";
  request();
  testing::internal::CaptureStderr();
  // Returns by itself: no stop is requested.
  watch_update_requests(ombrel::log::BootLog(log_), dir_, settings_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hardcoded updater URL is valid\n");
  EXPECT_EQ(status(), "installing");
  EXPECT_EQ(log(), std::vector<std::string>{kRequested});
  EXPECT_TRUE(server_.requests().empty());
}

// A directory at the flag path is not removed, so it is taken again on every poll. Each cycle logs
// kRequested and then a "check: " failure.
TEST_F(Watcher, FlagThatIsADirectoryIsTakenEveryCycle) {
  settings_ = settings_for("https://127.0.0.1:1");
  fs::create_directory(flag_);
  start();
  ASSERT_TRUE(failures_reach(3));
  stop();
  EXPECT_TRUE(fs::is_directory(flag_));
  const auto lines = log();
  ASSERT_GE(lines.size(), 6u);
  // Checks complete pairs only; i + 1 < size skips a last line whose failure is not logged yet.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    EXPECT_EQ(lines[i], kRequested);
    EXPECT_EQ(lines[i + 1].rfind("UPDATE: failed: check: ", 0), 0u) << lines[i + 1];
  }
}

TEST_F(Watcher, FlagCreatedWhileARequestRunsIsTakenAfterIt) {
  // delayMs holds the manifest answer for 700 ms. The second flag is written once the server has
  // seen the first request. 300 ms later it must still exist with one kRequested, showing that
  // polling pauses during a job, and it is then taken after the first job ends.
  server_.set_routes(
      {{"/stable/latest.json", {{"delayMs", 700}, {"body", manifest("0.3.2", "https://127.0.0.1:1/x", "s").dump()}}}});
  start();
  request();
  ASSERT_TRUE(eventually([&] { return server_.requests().size() == 1; }));
  request("second");
  // Polling pauses while the job runs: the second flag waits for the first job.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(flag_));
  EXPECT_EQ(count(kRequested), 1u);
  ASSERT_TRUE(failures_reach(2));
  EXPECT_EQ(log(), (std::vector<std::string>{kRequested, "UPDATE: failed: no update available", kRequested,
                                             "UPDATE: failed: no update available"}));
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_FALSE(fs::exists(flag_));
}

// A signed ZIP holding setup.exe and readme.txt is unpacked into one Ombrel-0.3.3-updater- folder
// in TMPDIR. setup.exe there is launched with the Passive NSIS parameters, after cleanup. The
// status stays "installing".
TEST_F(Watcher, SignedZipInstallerIsStarted) {
  TempDir src;
  (void)platform::write_file(src.path() / "readme.txt", "notes");
  (void)platform::write_file(src.path() / "setup.exe", "#!/bin/sh\n");
  fs::permissions(src.path() / "setup.exe", fs::perms(0755));
  ASSERT_TRUE(zip_folder(src.path(), work_.path() / "release.zip"));
  offer_release(platform::read_file(work_.path() / "release.zip").value_or(""));
  start();
  request();
  ASSERT_TRUE(eventually([&] { return launched().has_value(); }));
  stop();
  EXPECT_EQ(status(), "installing");
  EXPECT_EQ(log(), (std::vector<std::string>{kRequested, "UPDATE: installing 0.3.3"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"cleanup", "launch"}));
  const auto dirs = entries_starting_with(tmp_.path(), "Ombrel-0.3.3-updater-");
  ASSERT_EQ(dirs.size(), 1u);
  const auto command = launched();
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, dirs[0] / "setup.exe");
  EXPECT_EQ(command->parameter_text(), "/P /R /UPDATE /ARGS");
}

// The real ending, in a copy of this test program: the host's own launcher
// starts the installer detached and ends the process with exit code 0.
TEST_F(Watcher, SignedInstallerStartsAndTheHostEnds) {
  const fs::path args_file = work_.path() / "installer-args.txt";
  const fs::path server_pid_file = work_.path() / "server.pid";
  TempDir src;
  (void)platform::write_file(src.path() / "setup.exe", "#!/bin/sh\nprintf '%s' \"$*\" > '" + args_file.string() +
                                                           ".tmp'\n"
                                                           "mv '" +
                                                           args_file.string() + ".tmp' '" + args_file.string() + "'\n");
  fs::permissions(src.path() / "setup.exe", fs::perms(0755));
  ASSERT_TRUE(zip_folder(src.path(), work_.path() / "release.zip"));
  offer_release(platform::read_file(work_.path() / "release.zip").value_or(""));
  (void)platform::write_file(flag_, "");

  // The test binary runs itself with only the disabled child test. The environment passes the PKI
  // folder, so the child reuses the same keys, and names the server, log file, update folder and
  // pid file. The flag already exists, so the child's watcher takes it on its first poll.
  platform::SpawnRequest req;
  req.program = platform::executable_path().value();
  req.arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=WatcherChild.DISABLED_RunsTheHostsWatcher"};
  req.environment = {{"OMBREL_TEST_PKI", Pki::get().dir().string()},
                     {"OMBREL_WATCHER_ORIGIN", server_.origin()},
                     {"OMBREL_WATCHER_LOG", log_.string()},
                     {"OMBREL_WATCHER_DIR", dir_.string()},
                     {"OMBREL_WATCHER_SERVER_PID", server_pid_file.string()}};
  auto child = platform::spawn(req);
  ASSERT_TRUE(child) << child.error();
  std::optional<platform::ExitStatus> exit;
  // The child must end on its own with code 0, not by a signal, since the real launcher ends the
  // process after starting the installer.
  ASSERT_TRUE(eventually([&] { return (exit = child->try_wait()).has_value(); }));
  EXPECT_FALSE(exit->signaled);
  EXPECT_EQ(exit->value, 0);

  // The installer is detached and may finish after the child has exited, so the file is polled
  // for. "$*" joins the arguments with spaces.
  ASSERT_TRUE(eventually([&] { return fs::exists(args_file); }));
  EXPECT_EQ(platform::read_file(args_file).value_or(""), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(status(), "installing");
  EXPECT_EQ(log(), (std::vector<std::string>{kRequested, "UPDATE: installing 0.3.3"}));
  // The stand-in server was ended by the clean-up before the installer ran.
  const pid_t server_pid = std::stoi(platform::read_file(server_pid_file).value_or("0"));
  ASSERT_GT(server_pid, 0);
  // Signal 0 only checks whether the pid exists; a nonzero result means the process is gone.
  EXPECT_NE(::kill(server_pid, 0), 0);
}

// Skipped unless started by the test above. It spawns a sleep 600 process, records its pid, and
// has the cleanup hook terminate it through the handle from watch(). With no stop token, the
// process is expected to end inside watch_update_requests, so returning fails the test.
TEST(WatcherChild, DISABLED_RunsTheHostsWatcher) {
  const auto origin = platform::env("OMBREL_WATCHER_ORIGIN");
  if (!origin) GTEST_SKIP() << "runs only as the child of SignedInstallerStartsAndTheHostEnds";
  // A stand-in for the server child that the host's clean-up ends.
  platform::SpawnRequest sleeper;
  sleeper.program = "sleep";
  sleeper.arguments = {"600"};
  auto server = platform::spawn(sleeper);
  ASSERT_TRUE(server);
  (void)platform::write_file(*platform::env("OMBREL_WATCHER_SERVER_PID"), std::to_string(server->pid()));
  // Captured by value in the cleanup hook below.
  auto watch = server->watch();

  WatcherSettings settings = settings_for(*origin);
  settings.updater.settings.pre_exit_cleanup = [watch] { watch.terminate(std::chrono::seconds(5)); };
  watch_update_requests(ombrel::log::BootLog(*platform::env("OMBREL_WATCHER_LOG")),
                        *platform::env("OMBREL_WATCHER_DIR"), settings);
  ADD_FAILURE() << "the watcher returned";
}

}  // namespace
}  // namespace ombrel::update
