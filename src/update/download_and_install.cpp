#include "update/download_and_install.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/files.h"
#include "platform/installer_start.h"
#include "platform/open.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "update/http_client.h"
#include "update/installer_kind.h"
#include "update/minisign.h"
#include "update/updater_temp_dir.h"
#include "update/zip_extract.h"

namespace ombrel::update {

static_assert(ArchiveLimits{}.max_total_bytes == 4 * std::uint64_t{kMaxInstallerSize});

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

std::expected<void, std::string> start_installer_and_exit(const InstallerCommand& command,
                                                          const std::function<void()>& before_start) {
  auto started = platform::start_installer(command.folder, command.program, command.posix_arguments, command.parameters,
                                           before_start);
  if (!started) return started;
  platform::exit_now(0);
}

std::string download_status_error(long status) {
  return "`Download request failed with status: " + status_text(status) + "`";
}

std::expected<void, std::string> download_and_install(const UpdateOffer& offer, const InstallerLauncher& launch) {
  const UpdaterSettings& settings = offer.settings;

  // The signature binds the bytes, not the release: over plain http a man in
  // the middle could hand over any other file the key ever signed.
  auto url = platform::parse_absolute_url(offer.download_url);
  if (!url) return std::unexpected(url.error());
  if (url->scheme != "https" && !settings.transport.insecure_transport_allowed) {
    return std::unexpected(std::string("The download URL must use a secure protocol like `https`."));
  }

  HttpGetOptions options;
  options.headers = download_headers(settings.headers);
  options.transport = settings.transport;
  options.max_body = kMaxInstallerSize;
  // The body of a refused download is not needed for the error text.
  options.discard_non_success_body = true;
  // The prehashed form is hashed as the bytes arrive; the legacy form signs
  // the bytes themselves and is verified once they are all here.
  std::optional<StreamingDigest> digest;
  if (signature_is_prehashed(offer.signature)) {
    digest.emplace();
    options.on_chunk = [&digest](std::string_view chunk) { digest->update(chunk); };
  }
  auto response = http_get(offer.download_url, options);
  if (!response) return std::unexpected(std::move(response.error().text));
  if (response->status < 200 || response->status > 299) return std::unexpected(download_status_error(response->status));
  const std::string& bytes = response->body;

  // Security-critical: verification comes before anything touches the disk.
  // The digest counts only when it covered exactly the bytes kept.
  const auto verified = digest && digest->size() == bytes.size()
                            ? verify_installer_signature(bytes, offer.signature, settings.pubkey, digest->finish())
                            : verify_installer_signature(bytes, offer.signature, settings.pubkey);
  if (!verified) return std::unexpected(verified.error());

  auto dir = create_updater_temp_dir(settings.product_name, offer.version);
  if (!dir) return std::unexpected(dir.error());
  TempDirGuard guard{*dir};

  auto kind = detect_installer_kind(bytes);
  if (!kind) return std::unexpected(kind.error());

  std::filesystem::path installer;
  InstallerKind installer_kind = *kind;
  switch (*kind) {
    case InstallerKind::Nsis:
    case InstallerKind::Msi: {
      auto written = write_installer(*dir, offer, bytes, *kind == InstallerKind::Nsis ? ".exe" : ".msi");
      if (!written) return std::unexpected(written.error());
      installer = *written;
      break;
    }
    case InstallerKind::Zip: {
      if (auto unpacked = extract_zip(bytes, *dir); !unpacked) return std::unexpected(unpacked.error());
      auto found = find_installer_in(*dir);
      if (!found) return std::unexpected(found.error());
      if (!*found) return std::unexpected(std::string("binary for the current target not found in the archive"));
      installer = (*found)->first;
      installer_kind = (*found)->second;
      break;
    }
  }

  InstallerCommand command =
      installer_kind == InstallerKind::Msi
          ? msi_command(installer, settings.install_mode, settings.running_args, settings.installer_args,
                        platform::env("SYSTEMROOT"))
          : nsis_command(installer, settings.install_mode, settings.running_args, settings.installer_args);
  command.folder = *dir;

  // The installer runs from this folder, so it stays once it has started.
  // The server's files must be free for the installer to replace them: the
  // launcher gives it up only once every check has passed.
  auto started = launch(command, [&] {
    if (settings.pre_exit_cleanup) settings.pre_exit_cleanup();
  });
  if (!started) return std::unexpected(started.error());
  guard.keep = true;
  return {};
}

}  // namespace ombrel::update
