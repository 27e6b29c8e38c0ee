#include "update/download_and_install.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/files.h"
#include "platform/open.h"
#include "platform/paths.h"
#include "update/http_client.h"
#include "update/installer_kind.h"
#include "update/minisign.h"
#include "update/updater_temp_dir.h"
#include "update/zip_extract.h"

namespace ombrel::update {

namespace {

bool same_header_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

Headers download_headers(const Headers& extra) {
  Headers headers = extra;
  const bool has_accept =
      std::ranges::any_of(headers, [](const auto& h) { return same_header_name(h.first, "Accept"); });
  if (!has_accept) headers.emplace_back("Accept", "application/octet-stream");
  return headers;
}

// Removes a failed attempt's folder; the installer never ran from it.
struct TempDirGuard {
  std::filesystem::path dir;
  bool keep = false;
  ~TempDirGuard() {
    if (keep || dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Writes an installer that came as a single file. It is made executable for
// the user, as it is a program to be started.
std::expected<std::filesystem::path, std::string> write_installer(const std::filesystem::path& dir,
                                                                  const UpdateOffer& offer, std::string_view bytes,
                                                                  std::string_view extension) {
  auto path = dir / installer_file_name(offer.settings.product_name, offer.version, extension);
  if (auto written = platform::write_file(path, bytes); !written) return std::unexpected(written.error());
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, ec);
  return path;
}

}  // namespace

void start_installer_and_exit(const InstallerCommand& command) {
  // Whether the program could be started is deliberately not examined: the
  // host hands over to the installer either way.
  (void)platform::start_detached(command.program, command.parameters);
  platform::exit_now(0);
}

std::string download_status_error(long status) {
  return "`Download request failed with status: " + status_text(status) + "`";
}

std::string download_and_install(const UpdateOffer& offer, const InstallerLauncher& launch) {
  const UpdaterSettings& settings = offer.settings;

  HttpGetOptions options;
  options.headers = download_headers(settings.headers);
  options.transport = settings.transport;
  options.max_body = kMaxInstallerSize;
  // The body of a refused download is not needed for the error text.
  options.discard_non_success_body = true;
  auto response = http_get(offer.download_url, options);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) return download_status_error(response->status);
  const std::string& bytes = response->body;

  // Security-critical: verification comes before anything touches the disk.
  if (auto verified = verify_installer_signature(bytes, offer.signature, settings.pubkey); !verified) {
    return verified.error();
  }

  auto dir = create_updater_temp_dir(settings.product_name, offer.version);
  if (!dir) return dir.error();
  TempDirGuard guard{*dir};

  auto kind = detect_installer_kind(bytes);
  if (!kind) return kind.error();

  std::filesystem::path installer;
  InstallerKind installer_kind = *kind;
  switch (*kind) {
    case InstallerKind::Nsis:
    case InstallerKind::Msi: {
      auto written = write_installer(*dir, offer, bytes, *kind == InstallerKind::Nsis ? ".exe" : ".msi");
      if (!written) return written.error();
      installer = *written;
      break;
    }
    case InstallerKind::Zip: {
      if (auto unpacked = extract_zip(bytes, *dir); !unpacked) return unpacked.error();
      auto found = find_installer_in(*dir);
      if (!found) return found.error();
      if (!*found) return "binary for the current target not found in the archive";
      installer = (*found)->first;
      installer_kind = (*found)->second;
      break;
    }
  }

  const InstallerCommand command =
      installer_kind == InstallerKind::Msi
          ? msi_command(installer, settings.install_mode, settings.running_args, settings.installer_args,
                        platform::env("SYSTEMROOT"))
          : nsis_command(installer, settings.install_mode, settings.running_args, settings.installer_args);

  // The installer runs from this folder, so it stays from here on.
  guard.keep = true;
  // The server's files must be free for the installer to replace them.
  if (settings.pre_exit_cleanup) settings.pre_exit_cleanup();
  launch(command);
  return {};
}

}  // namespace ombrel::update
