// The download-and-install stage against a real HTTPS release server, with
// installers signed by the minisign CLI. The launcher is replaced so the test
// sees the command the host would start without ending.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "install_fixtures.h"
#include "platform/paths.h"
#include "proxy_environment.h"
#include "update/download_and_install.h"
#include "update/http_client.h"

namespace ombrel::update {
namespace {

using namespace testing_support;
using namespace std::string_literals;

// Points TMPDIR at tmp_ so the folders the stage creates land where updater_dirs() looks and go
// away with tmp_; SYSTEMROOT is unset so only the msiexec test supplies it. The environment is
// process-wide, hence TearDown restores the earlier TMPDIR or removes it.
class DownloadAndInstall : public testing::Test {
 protected:
  void SetUp() override {
    old_tmpdir_ = platform::env("TMPDIR");
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    ::unsetenv("SYSTEMROOT");
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Serves `bytes` as the installer, signed with the test key unless `signature` is given.
  UpdateOffer serve(const std::string& bytes, std::optional<std::string> signature = std::nullopt) {
    // A new numbered file per call keeps earlier served files intact; the route is replaced to
    // point at this one.
    const fs::path file = work_.path() / ("installer" + std::to_string(++files_));
    (void)platform::write_file(file, bytes);
    server_.set_routes({{"/download/installer", {{"file", file.string()}}}});
    UpdateOffer offer;
    offer.version = "0.3.3";
    offer.running_version = "0.3.2";
    offer.download_url = server_.origin() + "/download/installer";
    // Signs the served file by default; a given signature lets a test serve bytes that do not
    // match it.
    offer.signature = signature ? *signature : Pki::get().sign(file);
    offer.settings.pubkey = Pki::get().pubkey();
    offer.settings.product_name = "Ombrel";
    offer.settings.install_mode = InstallMode::Passive;
    offer.settings.transport.ca_bundle = Pki::get().ca().string();
    // Records "cleanup" so the event list shows it ran before the launch.
    offer.settings.pre_exit_cleanup = [this] { events_.push_back("cleanup"); };
    return offer;
  }

  // Runs the stage; the launcher records what it was asked to start. The
  // error text, or empty on success.
  std::string run(const UpdateOffer& offer) {
    // The launcher runs before_start, then records the command and reports success, so any error
    // returned comes from the stage itself.
    auto installed =
        download_and_install(offer,
                             [this](const InstallerCommand& cmd,
                                    const std::function<void()>& before_start) -> std::expected<void, std::string> {
                               before_start();
                               events_.push_back("launch");
                               launched_ = cmd;
                               return {};
                             });
    return installed ? std::string() : installed.error();
  }

  // Folders the stage made in tmp_, matched by the product, version and "updater-" prefix.
  std::vector<fs::path> updater_dirs() const { return entries_starting_with(tmp_.path(), "Ombrel-0.3.3-updater-"); }

  // Declared before server_ because members are built in declaration order and server_ takes
  // work_.path().
  TempDir tmp_{"install-tmp"};
  TempDir work_{"install-work"};
  ReleaseServer server_{work_.path()};
  std::optional<std::string> old_tmpdir_;
  std::vector<std::string> events_;
  std::optional<InstallerCommand> launched_;
  int files_ = 0;
};

// The scheme is checked, in any letter case, before any request: nothing is started and no folder
// is made.
TEST_F(DownloadAndInstall, APlainHttpDownloadAddressIsRefused) {
  auto offer = serve("MZ\x90\x00 fake windows program");
  const std::string secure = offer.download_url;
  ASSERT_TRUE(secure.starts_with("https://")) << secure;
  offer.download_url = "http://" + secure.substr(8);
  EXPECT_EQ(run(offer), "The download URL must use a secure protocol like `https`.");
  offer.download_url = "HTTP://" + secure.substr(8);
  EXPECT_EQ(run(offer), "The download URL must use a secure protocol like `https`.");
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(updater_dirs().empty());
  // Allowed insecure transport lets the address through to the request.
  offer.settings.transport.insecure_transport_allowed = true;
  // With insecure transport allowed, the plain address reaches the HTTPS server and fails there
  // with some other error.
  EXPECT_NE(run(offer), "The download URL must use a secure protocol like `https`.");
}

TEST_F(DownloadAndInstall, NsisInstallerIsWrittenAndStarted) {
  const std::string exe =
      "MZ\x90\x00"
      "fake windows program"s;
  auto offer = serve(exe);
  offer.settings.running_args = {"--open", "my portfolio.db"};
  ASSERT_EQ(run(offer), "");

  const auto dirs = updater_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  // The folder name ends in six characters after the prefix, and only the owner may read, write
  // and enter it.
  EXPECT_EQ(dirs[0].filename().string().size(), "Ombrel-0.3.3-updater-"s.size() + 6);
  EXPECT_EQ(fs::status(dirs[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path installer = dirs[0] / "Ombrel-0.3.3-installer.exe";
  EXPECT_EQ(platform::read_file(installer).value_or(""), exe);

  ASSERT_TRUE(launched_);
  EXPECT_EQ(launched_->program, installer);
  // The running argument with a space is quoted, the other left bare.
  EXPECT_EQ(launched_->parameter_text(), R"(/P /R /UPDATE /ARGS --open "my portfolio.db")");
  EXPECT_EQ(events_, (std::vector<std::string>{"cleanup", "launch"}));

  // The request as the release server saw it.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Without configured headers the download asks for application/octet-stream.
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], std::string(kUserAgent));
}

// An office network: the release server is reached through an HTTPS proxy
// (CONNECT) named by https_proxy.
TEST_F(DownloadAndInstall, ThroughAnHttpsProxy) {
  const std::string exe = "MZ\x90\x00 fetched through the proxy"s;
  auto offer = serve(exe);
  {
    // A proxy that wants a login is named as the cause.
    ReleaseServer office(
        work_.path(), ReleaseServer::Role::proxy,
        {{"CONNECT", {{"status", 407}, {"headers", {{"Proxy-Authenticate", "Basic realm=\"office\""}}}}}});
    // ProxyEnvironment names the proxy for the rest of this scope; the 407 ends the stage before
    // the release server is reached, so its log stays empty.
    ombrel::test::ProxyEnvironment env(office.origin());
    const std::string refused = run(offer);
    EXPECT_NE(refused.find("the proxy wants authentication: 407 Proxy Authentication Required"), std::string::npos)
        << refused;
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(server_.requests().empty());
  }

  TempDir tunnel_work{"tunnel"};
  // This proxy opens a tunnel for CONNECT; it logs only that one request, while the GET travels
  // through to the release server.
  ReleaseServer proxy(tunnel_work.path(), ReleaseServer::Role::proxy, {{"CONNECT", {{"action", "tunnel"}}}});
  ombrel::test::ProxyEnvironment env(proxy.origin());
  ASSERT_EQ(run(offer), "");
  ASSERT_TRUE(launched_);
  EXPECT_EQ(platform::read_file(launched_->program).value_or(""), exe);
  const auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["method"], "CONNECT");
  EXPECT_EQ(server_.requests().size(), 1u);

  // Through the tunnel the status is the release server's own.
  server_.set_routes({{"/download/installer", {{"status", 404}, {"body", "gone"}}}});
  // The events stay those of the earlier success: the failed download started nothing.
  EXPECT_EQ(run(offer), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(events_, (std::vector<std::string>{"cleanup", "launch"}));
}

TEST_F(DownloadAndInstall, MsiPackageGoesThroughMsiexec) {
  const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 compound file"s;
  auto offer = serve(msi);
  offer.settings.installer_args = {"ALLUSERS=1"};
  offer.settings.running_args = {"a b"};
  ::setenv("SYSTEMROOT", "C:\\Windows", 1);
  // SYSTEMROOT is set only for this run; the msiexec path is built from it as C:\Windows followed
  // by \System32\msiexec.exe.
  ASSERT_EQ(run(offer), "");
  ::unsetenv("SYSTEMROOT");

  const auto dirs = updater_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  const fs::path package = dirs[0] / "Ombrel-0.3.3-installer.msi";
  EXPECT_EQ(platform::read_file(package).value_or(""), msi);
  ASSERT_TRUE(launched_);
  EXPECT_EQ(launched_->program, "C:\\Windows\\System32\\msiexec.exe");
  // After /i and the package path come /passive for the Passive mode set in serve, /promptrestart,
  // the installer arguments, then the relaunch properties with the running arguments wrapped in
  // tripled quotes.
  EXPECT_EQ(
      launched_->parameter_text(),
      "/i " + package.string() + R"( /passive /promptrestart ALLUSERS=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b""")");
}

TEST_F(DownloadAndInstall, ZipInstallerIsUnpackedAndItsProgramStarted) {
  TempDir src;
  (void)platform::write_file(src.path() / "readme.txt", "notes");
  (void)platform::write_file(src.path() / "Ombrel_0.3.3_x64-setup.exe", "#!/bin/sh\n");
  // 0755 makes the program executable; the check after launch shows the owner execute bit survives
  // unpacking.
  fs::permissions(src.path() / "Ombrel_0.3.3_x64-setup.exe", fs::perms(0755));
  ASSERT_TRUE(zip_folder(src.path(), work_.path() / "release.zip"));
  auto offer = serve(platform::read_file(work_.path() / "release.zip").value_or(""));
  offer.settings.headers = {{"Accept", "application/zip"}, {"X-Channel", "stable"}};
  ASSERT_EQ(run(offer), "");

  const auto dirs = updater_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  ASSERT_TRUE(launched_);
  EXPECT_EQ(launched_->program, dirs[0] / "Ombrel_0.3.3_x64-setup.exe");
  // No running arguments, so /ARGS ends the text.
  EXPECT_EQ(launched_->parameter_text(), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(fs::status(launched_->program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // A given Accept header is sent as it is, and only once.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A configured Accept replaces the default and is sent once.
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/zip");
  EXPECT_EQ(requests[0]["headers"]["x-channel"], "stable");
}

// Each failure: its exact text, nothing started, and (a mend) no folder left
// behind by the failed attempt.
TEST_F(DownloadAndInstall, FailuresStartNothing) {
  TempDir src;
  (void)platform::write_file(src.path() / "readme.txt", "only text");
  ASSERT_TRUE(zip_folder(src.path(), work_.path() / "text.zip"));
  const std::string text_zip = platform::read_file(work_.path() / "text.zip").value_or("");

  const fs::path other = work_.path() / "other";
  (void)platform::write_file(other, "MZ another file");

  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> signature;
    std::string error;
  };
  // One byte is too short to be recognised, a zip with no program fails only after being read, and
  // the last case's signature is valid but for another file.
  const std::vector<Case> cases = {
      {"random bytes", "\x13\x37 random bytes", std::nullopt, "invalid updater binary format"},
      {"one byte", "M", std::nullopt, "invalid updater binary format"},
      {"zip with only a text file", text_zip, std::nullopt, "binary for the current target not found in the archive"},
      {"signature of another file", "MZ the real one", Pki::get().sign(other), "The signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto offer = serve(c.bytes, c.signature);
    EXPECT_EQ(run(offer), c.error);
    EXPECT_TRUE(events_.empty());
    // serve() runs per case, so the folder check covers each attempt on its own.
    EXPECT_TRUE(updater_dirs().empty());
  }
}

// One changed byte fails verification before anything is written, so no folder exists.
TEST_F(DownloadAndInstall, TamperedDownloadIsNeverWritten) {
  const fs::path file = work_.path() / "good.exe";
  (void)platform::write_file(file, "MZ signed bytes");
  const std::string signature = Pki::get().sign(file);
  // The server hands out a file that differs from the signed one by one byte.
  auto offer = serve("MZ signed bytez", signature);
  EXPECT_EQ(run(offer), "The signature verification failed");
  EXPECT_TRUE(updater_dirs().empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(DownloadAndInstall, StatusOutsideSuccessRange) {
  auto offer = serve("MZ");
  // 599 has no reason phrase, hence "<unknown status code>"; the body is never used as an
  // installer.
  for (const auto& [status, error] : std::vector<std::pair<int, std::string>>{
           {404, "`Download request failed with status: 404 Not Found`"},
           {500, "`Download request failed with status: 500 Internal Server Error`"},
           {599, "`Download request failed with status: 599 <unknown status code>`"}}) {
    server_.set_routes({{"/download/installer", {{"status", status}, {"body", "MZ but not the installer"}}}});
    EXPECT_EQ(run(offer), error);
  }
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(updater_dirs().empty());
}

TEST_F(DownloadAndInstall, ClaimedLengthIsOnlyAHint) {
  // A server announcing about 93 GB and sending a few bytes must not make the
  // host reserve that much; the short body is a transfer error.
  auto offer = serve("MZ small");
  const fs::path small = work_.path() / "small";
  (void)platform::write_file(small, "MZ small");
  // claimLength makes the server declare 99999999999 bytes while sending only the eight of the
  // file.
  server_.set_routes({{"/download/installer", {{"file", small.string()}, {"claimLength", "99999999999"}}}});
  const std::string error = run(offer);
  EXPECT_FALSE(error.empty());
  // The failure must come from the transfer, not from the status check.
  EXPECT_EQ(error.find("Download request failed"), std::string::npos) << error;
  EXPECT_TRUE(events_.empty());
}

TEST_F(DownloadAndInstall, UnreachableServerGivesTheClientsError) {
  auto offer = serve("MZ");
  offer.download_url = "https://127.0.0.1:1/download/installer";
  const std::string error = run(offer);
  // "onnect" matches the client's wording whether it begins with upper or lower case.
  EXPECT_NE(error.find("onnect"), std::string::npos) << error;
  EXPECT_TRUE(updater_dirs().empty());
}

TEST_F(DownloadAndInstall, UnwritableTemporaryFolder) {
  // A folder this process cannot create entries in: a read-only one for an
  // ordinary user; the superuser is refused only by sysfs.
  fs::path folder = ::geteuid() == 0 ? fs::path("/sys") : tmp_.path();
  // 0500 drops write permission on tmp_ for an ordinary user.
  if (::geteuid() != 0) fs::permissions(tmp_.path(), fs::perms(0500));
  const fs::path probe = folder / "install-test-probe";
  // Probing with mkdir yields the real errno for the expected text; if creation works anyway the
  // test is skipped.
  if (::mkdir(probe.c_str(), 0700) == 0) {
    ::rmdir(probe.c_str());
    GTEST_SKIP() << "no unwritable folder here";
  }
  // Read right after the failed mkdir, before any other call can change errno.
  const std::string expected = platform::system_error_text(errno);
  ::setenv("TMPDIR", folder.c_str(), 1);
  auto offer = serve("MZ installer");
  EXPECT_EQ(run(offer), expected);
  // Write permission is given back so tmp_ can be removed.
  fs::permissions(tmp_.path(), fs::perms(0700));
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace ombrel::update
