/*
 * Tests for choosing the update channel and its addresses. read_channel reads channel.txt in a
 * folder and gives Beta only when its whole content, stripped of white space at both ends, is
 * exactly "beta"; any other content and any file it cannot read give Stable. update_dir chooses
 * the folder: the one below APPDATA when that variable is set, else the data folder passed in.
 * channel_endpoints turns a channel and two build-time addresses into the two manifest addresses,
 * failing with one fixed text when an address does not parse. ScopedEnv puts each changed
 * environment variable back when its scope ends.
 */
#include "update/channel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "support.h"

namespace ombrel::update {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is saved before the change, so the destructor can restore it; old_ stays empty
  // when the variable was unset, and then the destructor unsets it again. Only the pointer name_
  // is kept, so the name must outlive the object, as the string literals here do.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Matching is case-sensitive, covers the whole content, and only white space is stripped,
// including the Unicode kinds named in the cases. A byte-order mark, a zero-width space, a NUL,
// bytes that are not valid UTF-8 or a second line all give Stable.
TEST(ReadChannel, FileContentSelectsTheLine) {
  struct Case {
    const char* name;
    std::string content;
    UpdateChannel expected;
  };
  const auto B = UpdateChannel::Beta;
  const auto S = UpdateChannel::Stable;
  const Case cases[] = {
      {"bare word", "beta", B},
      {"CR LF", "beta\r\n", B},
      {"spaces around", "   beta   ", B},
      {"tabs and form feeds", "\t\v\fbeta\n\n", B},
      {"no-break space and ideographic space",
       "\xC2\xA0"
       "beta"
       "\xE3\x80\x80",
       B},
      {"next line and line separator",
       "\xC2\x85"
       "beta"
       "\xE2\x80\xA8",
       B},
      {"ogham space and narrow no-break space",
       "\xE1\x9A\x80"
       "beta"
       "\xE2\x80\xAF",
       B},
      {"en quad and hair space",
       "\xE2\x80\x80"
       "beta"
       "\xE2\x80\x8A",
       B},
      {"stable", "stable\n", S},
      {"empty", "", S},
      {"white space only", " \xC2\xA0\r\n", S},
      {"capital B", "Beta", S},
      {"capitals", "BETA", S},
      {"beta-channel", "beta-channel", S},
      {"two lines", "beta\nbeta\n", S},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "beta",
       S},
      {"zero-width space is not white space",
       "\xE2\x80\x8B"
       "beta",
       S},
      {"NUL is not white space", std::string("beta\0", 5), S},
      {"invalid UTF-8 after the word", "beta\xFF", S},
      {"truncated sequence before the word",
       "\xC3"
       "beta",
       S},
      {"encoded surrogate",
       "\xED\xA0\x80"
       "beta",
       S},
  };
  // One folder for all cases; each case overwrites the file before reading.
  TempDir dir;
  for (const auto& c : cases) {
    test::write_text(dir / "channel.txt", c.content);
    EXPECT_EQ(read_channel(dir.path()), c.expected) << c.name;
  }
}

TEST(ReadChannel, UnreadableFilesSelectStable) {
  TempDir dir;
  EXPECT_EQ(read_channel(dir.path()), UpdateChannel::Stable) << "missing";
  fs::create_directory(dir / "channel.txt");
  EXPECT_EQ(read_channel(dir.path()), UpdateChannel::Stable) << "directory";
  EXPECT_EQ(read_channel(dir / "no-such-folder"), UpdateChannel::Stable) << "missing folder";

  // Bounded: an endless or oversized file is trouble reading, not memory.
  fs::remove(dir / "channel.txt");
  // Reading /dev/zero never ends on its own, so getting Stable back shows the read stops at a size
  // bound.
  fs::create_symlink("/dev/zero", dir / "channel.txt");
  EXPECT_EQ(read_channel(dir.path()), UpdateChannel::Stable) << "endless";
  fs::remove(dir / "channel.txt");
  // "beta" plus kMaxChannelFileSize spaces is four bytes over the bound, so the file is refused
  // although its stripped text is "beta".
  test::write_text(dir / "channel.txt", "beta" + std::string(kMaxChannelFileSize, ' '));
  EXPECT_EQ(read_channel(dir.path()), UpdateChannel::Stable) << "too large";
  // Four bytes less puts the file at exactly kMaxChannelFileSize bytes, which is still read, so
  // the bound includes its own size.
  test::write_text(dir / "channel.txt", "beta" + std::string(kMaxChannelFileSize - 4, ' '));
  EXPECT_EQ(read_channel(dir.path()), UpdateChannel::Beta) << "at the limit";
  fs::remove(dir / "channel.txt");
  ASSERT_EQ(::mkfifo((dir / "channel.txt").c_str(), 0600), 0);
  // Opening a FIFO with no writer can wait for ever; the test gets past this line only if
  // read_channel returns Stable instead of waiting.
  EXPECT_EQ(read_channel(dir.path()), UpdateChannel::Stable) << "FIFO without a writer";
}

// No result is cached: the second call sees the rewritten file.
TEST(ReadChannel, EachReadSeesTheCurrentFile) {
  TempDir dir;
  test::write_text(dir / "channel.txt", "stable");
  EXPECT_EQ(read_channel(dir.path()), UpdateChannel::Stable);
  test::write_text(dir / "channel.txt", "beta\n");
  EXPECT_EQ(read_channel(dir.path()), UpdateChannel::Beta);
}

TEST(UpdateDir, AppDataWinsOverTheDataFolder) {
  TempDir dir;
  const fs::path app_data = dir / "xdg" / "com.ombrel.desktop";
  {
    // With APPDATA set, the folder is APPDATA's folder plus the identifier, and the data folder
    // passed in is ignored.
    ScopedEnv appdata("APPDATA", (dir / "roaming").string());
    EXPECT_EQ(update_dir("com.ombrel.desktop", app_data), dir / "roaming" / "com.ombrel.desktop");
  }
  {
    ScopedEnv appdata("APPDATA", std::nullopt);
    // With APPDATA unset, the data folder passed in comes back as it is.
    EXPECT_EQ(update_dir("com.ombrel.desktop", app_data), app_data);

    // The channel is read from there when APPDATA is unset.
    fs::create_directories(app_data);
    test::write_text(app_data / "channel.txt", "beta\r\n");
    EXPECT_EQ(read_channel(update_dir("com.ombrel.desktop", app_data)), UpdateChannel::Beta);
  }
}

// For each channel the origin's address comes first and the repository's second. From the origin
// only scheme, host and port are kept, and a channel folder is added; the repository keeps its
// path, and the releases path is added. A trailing slash on either never doubles.
TEST(ChannelEndpoints, FixedPathsBelowTheBuildSettings) {
  struct Case {
    UpdateChannel channel;
    const char* origin;
    const char* repository;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {UpdateChannel::Stable,
       "https://updates.example.com",
       "https://code.example.com/o/r",
       {"https://updates.example.com/stable/latest.json",
        "https://code.example.com/o/r/releases/latest/download/latest.json"}},
      {UpdateChannel::Beta,
       "https://updates.example.com",
       "https://code.example.com/o/r",
       {"https://updates.example.com/beta/latest.json",
        "https://code.example.com/o/r/releases/download/beta-channel/latest.json"}},
      // Trailing slashes do not double; the origin's own path is not kept.
      {UpdateChannel::Stable,
       "https://updates.example.com/",
       "https://code.example.com/o/r/",
       {"https://updates.example.com/stable/latest.json",
        "https://code.example.com/o/r/releases/latest/download/latest.json"}},
      {UpdateChannel::Beta,
       "https://updates.example.com:8443/ignored",
       "https://code.example.com/o/r",
       {"https://updates.example.com:8443/beta/latest.json",
        "https://code.example.com/o/r/releases/download/beta-channel/latest.json"}},
      // Another scheme parses; the check refuses it later.
      {UpdateChannel::Stable,
       "http://127.0.0.1:9",
       "http://127.0.0.1:10/o/r",
       {"http://127.0.0.1:9/stable/latest.json", "http://127.0.0.1:10/o/r/releases/latest/download/latest.json"}},
  };
  for (const auto& c : cases) {
    auto endpoints = channel_endpoints(c.channel, c.origin, c.repository);
    ASSERT_TRUE(endpoints.has_value()) << c.origin << ": " << endpoints.error();
    EXPECT_EQ(*endpoints, c.expected) << c.origin;
  }
}

// The empty origin, the unparsable repository, the space in a host name and port 99999, which is
// out of range, each fail for both channels with the same text.
TEST(ChannelEndpoints, AnAddressThatDoesNotParseIsABuildDefect) {
  const std::pair<const char*, const char*> bad[] = {
      {"", "https://code.example.com/o/r"},
      {"https://updates.example.com", "not a url"},
      {"https://updates example.com", "https://code.example.com/o/r"},
      {"https://updates.example.com", "https://code.example.com:99999/o/r"},
  };
  for (const auto& [origin, repository] : bad) {
    for (auto channel : {UpdateChannel::Stable, UpdateChannel::Beta}) {
      auto endpoints = channel_endpoints(channel, origin, repository);
      ASSERT_FALSE(endpoints.has_value()) << origin << " " << repository;
      EXPECT_EQ(endpoints.error(), "hardcoded updater URL is valid");
    }
  }
}

}  // namespace
}  // namespace ombrel::update
