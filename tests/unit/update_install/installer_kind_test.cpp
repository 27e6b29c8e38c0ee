// Installer kinds told from the first bytes and from names inside an archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/download_and_install.h"
#include "update/installer_kind.h"

namespace ombrel::update {
namespace {

using namespace std::string_literals;

// Only the leading bytes decide the kind. Each case pairs a prefix with its expected kind, or with
// nullopt, whose error text must be exactly "invalid updater binary format". A prefix one byte
// short of a known start is rejected, and extra bytes after one are ignored. "PK00" before a
// second PK is accepted only with the \x03\x04 ending.
TEST(InstallerKind, FromFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<InstallerKind> kind;
  };
  // Expected to be read as Msi; the case with only its first seven bytes must be rejected.
  const std::string cfb = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;
  const std::vector<Case> cases = {
      {"PK\x03\x04rest"s, InstallerKind::Zip},
      {"PK\x05\x06"s, InstallerKind::Zip},
      {"PK\x07\x08"s, InstallerKind::Zip},
      {"PK00PK\x03\x04"s, InstallerKind::Zip},
      {"PK00PK\x05\x06"s, std::nullopt},
      {"PK00PK\x03"s, std::nullopt},
      {"PK\x03"s, std::nullopt},
      {"PK\x01\x02"s, std::nullopt},
      {"MZ"s, InstallerKind::Nsis},
      {"MZ\x90\x00\x03"s, InstallerKind::Nsis},
      {"M"s, std::nullopt},
      {""s, std::nullopt},
      {"ZM"s, std::nullopt},
      {cfb, InstallerKind::Msi},
      {cfb + "more", InstallerKind::Msi},
      {cfb.substr(0, 7), std::nullopt},
      {"\x7f"
       "ELF\x02\x01"s,
       std::nullopt},
      {"#!/bin/sh\n"s, std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = detect_installer_kind(c.bytes);
    if (c.kind) {
      // ASSERT stops this case before *kind is read when no value came back. PrintToString shows
      // the bytes escaped.
      ASSERT_TRUE(kind.has_value()) << testing::PrintToString(c.bytes);
      EXPECT_EQ(*kind, *c.kind) << testing::PrintToString(c.bytes);
    } else {
      ASSERT_FALSE(kind.has_value()) << testing::PrintToString(c.bytes);
      EXPECT_EQ(kind.error(), "invalid updater binary format");
    }
  }
}

// Only the exact lowercase suffixes .exe and .msi after a non-empty stem are recognised. Other
// letter case, a bare ".exe", a trailing extra suffix, .msix or no suffix give nullopt.
TEST(InstallerKind, FromExtension) {
  EXPECT_EQ(installer_kind_from_extension("setup.exe"), InstallerKind::Nsis);
  EXPECT_EQ(installer_kind_from_extension("Ombrel.msi"), InstallerKind::Msi);
  EXPECT_EQ(installer_kind_from_extension("a.b.exe"), InstallerKind::Nsis);
  for (const char* name : {"setup.EXE", "setup.Msi", "setup.exe.txt", ".exe", "exe", "setup.", "setup", "setup.msix"}) {
    EXPECT_EQ(installer_kind_from_extension(name), std::nullopt) << name;
  }
}

// The text is wrapped in backticks and carries the reason phrase. Codes without a known phrase,
// such as 599 and 299, get "<unknown status code>".
TEST(DownloadStatus, ErrorText) {
  EXPECT_EQ(download_status_error(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_error(500), "`Download request failed with status: 500 Internal Server Error`");
  EXPECT_EQ(download_status_error(599), "`Download request failed with status: 599 <unknown status code>`");
  EXPECT_EQ(download_status_error(299), "`Download request failed with status: 299 <unknown status code>`");
}

}  // namespace
}  // namespace ombrel::update
