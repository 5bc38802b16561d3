// The settings store on the fake shell with real files: what a start reads, where the token
// lives, what a save writes, and that a save cut short never leaves a broken settings.json.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "tests/core_app.h"

namespace qlm_overlay::settings {
namespace {

using testing::kEntry;
namespace fs = std::filesystem;

Settings record(std::optional<double> opacity, std::optional<double> font_scale, bool sync,
                std::optional<std::string> token = std::nullopt) {
  Settings s;
  s.opacity = opacity;
  s.font_scale = font_scale;
  s.overlay_token = std::move(token);
  s.sync_enabled = sync;
  return s;
}

class SettingsStoreTest : public testing::CoreAppTest {};

TEST_F(SettingsStoreTest, LoadReadsTheFileAndTakesTheTokenFromTheCredentialStore) {
  struct Case {
    const char* name;
    std::optional<std::string> file;    // none: no settings.json
    std::optional<std::string> entry;   // the credential store's entry before the start
    std::vector<std::string> failing;   // fake operations that fail
    Settings expected;
    bool token_in_store;
    std::optional<std::string> entry_after;
  } cases[] = {
      {"no file, empty store: defaults", {}, {}, {}, Settings{}, false, {}},
      {"no file: the token comes from the store", {}, "tok-store", {}, record({}, {}, false, "tok-store"), true,
       "tok-store"},
      {"only sync_enabled", R"({"sync_enabled": true})", {}, {}, record({}, {}, true), false, {}},
      {"empty object", "{}", {}, {}, Settings{}, false, {}},
      {"a frame without h drops every field", R"({"opacity": 0.5, "frame": {"x": 10, "y": 20, "w": 300}})", {}, {},
       Settings{}, false, {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"opacity\": 0.5}", {}, {}, Settings{}, false, {}},
      {"text after the value", "{\"opacity\": 0.5} x", {}, {}, Settings{}, false, {}},
      {"cut short", "{\n  \"frame\": null,\n  \"opac", {}, {}, Settings{}, false, {}},
      {"not UTF-8", "{\"opacity\": 0.5, \"overlay_token\": \"t\xFF\"}", {}, {}, Settings{}, false, {}},
      {"a bad file still gets the stored token", "{\"sync_enabled\": null}", "tok-store", {},
       record({}, {}, false, "tok-store"), true, "tok-store"},
      {"a token in the file moves into the store", R"({"opacity": 0.5, "overlay_token": "tok-file"})", {}, {},
       record(0.5, {}, false, "tok-file"), true, "tok-file"},
      {"the file's token wins over an older stored one", R"({"overlay_token": "tok-file"})", "tok-old", {},
       record({}, {}, false, "tok-file"), true, "tok-file"},
      {"an empty token in the file is a token", R"({"overlay_token": ""})", {}, {}, record({}, {}, false, ""), true,
       ""},
      {"the store refuses the file's token: it stays in the file", R"({"overlay_token": "tok-file"})", {},
       {"store_credential"}, record({}, {}, false, "tok-file"), false, {}},
      {"the store cannot be read: no token", R"({"sync_enabled": true})", "tok-store", {"load_credential"},
       record({}, {}, true), false, "tok-store"},
      {"no configuration folder: defaults", R"({"sync_enabled": true})", {}, {"app_config_dir"}, Settings{}, false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.file) write_settings_file(*c.file);
    if (c.entry) fake_->put_credential(kEntry, *c.entry);
    for (const auto& op : c.failing) fake_->fail(op);
    start();
    EXPECT_EQ(stored(), c.expected);
    EXPECT_EQ(token_in_store(), c.token_in_store);
    EXPECT_EQ(fake_->credential(kEntry), c.entry_after);
    const bool file_had_token = c.file && c.file->find("\"overlay_token\": \"") != std::string::npos &&
                                c.expected.overlay_token;
    if (file_had_token && c.token_in_store) {
      // A token moved from the file into the store leaves the file at once.
      ASSERT_TRUE(settings_text());
      EXPECT_EQ(settings_text()->find("\"" + *c.expected.overlay_token + "\""), std::string::npos);
      EXPECT_NE(settings_text()->find("\"overlay_token\": null"), std::string::npos);
      EXPECT_EQ(deserialize_settings(*settings_text()).value->opacity, c.expected.opacity);
    } else {
      // Otherwise loading never writes the file.
      EXPECT_EQ(settings_text(), c.file);
    }
  }
}

TEST_F(SettingsStoreTest, AHalfMillionLevelsDeepFileGivesTheDefaults) {
  // About 1 MB, within the size cap; a reader that recursed over it would end the process here.
  const std::string text = R"({"opacity": 0.5, "sync_enabled": true, "z": )" + std::string(500'000, '[') +
                           std::string(500'000, ']') + "}";
  ASSERT_LE(text.size(), kMaxSettingsBytes);
  write_settings_file(text);
  start();
  EXPECT_EQ(stored(), Settings{});
}

// What a kind of file at the place gives and what a save then does. Each load runs in a child
// process: a load that waits for ever (a pipe opened for reading waits for a writer) or reads
// without end (a device) then fails its case instead of holding up or exhausting the test run.
class SettingsPlaceTest : public SettingsStoreTest {
 protected:
  // load_settings in a child, its record handed back as settings.json holds it.
  LoadedSettings load_in_child() {
    int out[2];
    if (::pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      ::alarm(120);  // a watchdog for a load that never returns, far past any real one
      const rlimit memory{1u << 30, 1u << 30};  // a load that reads without end stops here
      ::setrlimit(RLIMIT_AS, &memory);
      try {
        const LoadedSettings loaded = load_settings(app());
        const std::string reply = (loaded.token_in_store ? "1" : "0") + serialize_settings_file(loaded.settings, false);
        const bool sent = ::write(out[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
        ::_exit(sent ? 0 : 3);
      } catch (...) {
        ::_exit(4);  // out of memory; never back into the test runner's copy
      }
    }
    ::close(out[1]);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "the load did not end normally: "
                    << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "status " + std::to_string(status));
      return {};
    }
    auto read = deserialize_settings(reply.substr(1));
    if (!read) {
      ADD_FAILURE() << reply;
      return {};
    }
    return LoadedSettings{*read.value, reply[0] == '1'};
  }

  // A character device like the one at `real` (/dev/zero, /dev/null) at `at`: a node of its own,
  // so that a save that wrongly replaced it could touch no real device. False when this process
  // may not make one.
  static bool make_device_like(const char* real, const fs::path& at) {
    struct stat st {};
    fs::create_directories(at.parent_path());
    return ::stat(real, &st) == 0 && ::mknod(at.c_str(), S_IFCHR | 0666, st.st_rdev) == 0;
  }

  static void make_socket(const fs::path& at) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(at.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, at.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the socket's file stays
  }

  // Every path under root_ with its kind, identity and link text: a save that wrote or replaced
  // anything shows here.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                         std::to_string(st.st_rdev) + " " + std::to_string(st.st_size);
      if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
      out[it->path().string()] = what;
    }
    return out;
  }
};

// A settings.json of `size` bytes: {"sync_enabled": true} and spaces.
std::string padded_file(std::size_t size) {
  std::string text = R"({"sync_enabled": true})";
  text.resize(size, ' ');
  return text;
}

TEST_F(SettingsPlaceTest, OnlyARegularFileIsReadAndWritten) {
  const struct {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& place)> make;
    bool read;             // a regular file or a link to one, within the cap: its record is loaded
    bool file;             // a regular file or a link to one: a save replaces its text
    bool own_device = false;  // needs a device node of its own
  } cases[] = {
      {"named pipe", [](const fs::path&, const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }, false,
       false},
      {"link to a named pipe",
       [](const fs::path& root, const fs::path& place) {
         ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
         fs::create_symlink(root / "fifo", place);
       },
       false, false},
      {"link to a zero device",
       [](const fs::path& root, const fs::path& place) { fs::create_symlink(root / "dev" / "zero", place); }, false, false,
       true},
      {"link to a null device",
       [](const fs::path& root, const fs::path& place) { fs::create_symlink(root / "dev" / "null", place); }, false, false,
       true},
      {"socket", [](const fs::path&, const fs::path& place) { make_socket(place); }, false, false},
      {"folder", [](const fs::path&, const fs::path& place) { fs::create_directories(place / "inner"); }, false, false},
      {"link to a folder",
       [](const fs::path& root, const fs::path& place) {
         fs::create_directories(root / "folder");
         fs::create_symlink(root / "folder", place);
       },
       false, false},
      {"file at the cap", [](const fs::path&, const fs::path& place) { std::ofstream(place, std::ios::binary) << padded_file(kMaxSettingsBytes); },
       true, true},
      {"file past the cap",
       [](const fs::path&, const fs::path& place) { std::ofstream(place, std::ios::binary) << padded_file(kMaxSettingsBytes + 1); }, false, true},
      {"link to a file",
       [](const fs::path& root, const fs::path& place) {
         fs::create_directories(root / "dotfiles");
         std::ofstream(root / "dotfiles" / "settings.json") << R"({"sync_enabled": true})";
         fs::create_symlink("../dotfiles/settings.json", place);
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path place = settings_file();
    fs::create_directories(place.parent_path());
    if (c.own_device && (!make_device_like("/dev/zero", root_ / "dev" / "zero") ||
                         !make_device_like("/dev/null", root_ / "dev" / "null"))) {
      // Not through the real devices: a save that replaced their link's target would replace them.
      std::cout << "[  SKIPPED ] " << c.name << ": this process may not make device nodes\n";
      continue;
    }
    c.make(root_, place);
    fake_->put_credential(kEntry, "tok-store");
    start_with([this] { return load_in_child(); });
    // Anything unread gives the defaults, and the token still comes from the credential store.
    EXPECT_EQ(settings_reply(stored()), settings_reply(record({}, {}, c.read, "tok-store")));
    EXPECT_TRUE(token_in_store());

    const auto before = tree();
    set_settings(app(), 0.5, 1.25);
    if (c.file) {
      // Written through a link to its target, the link kept, no temporary file left.
      EXPECT_EQ(fs::is_symlink(place), before.at(place.string()).find(" -> ") != std::string::npos);
      EXPECT_EQ(std::distance(fs::directory_iterator(place.parent_path()), fs::directory_iterator()), 1);
      ASSERT_TRUE(settings_text());
      const auto read = deserialize_settings(*settings_text());
      ASSERT_TRUE(read) << *settings_text();
      EXPECT_EQ(settings_reply(*read.value), settings_reply(record(0.5, 1.25, c.read)));
    } else {
      EXPECT_EQ(tree(), before) << "the save wrote or replaced something";
    }
    EXPECT_EQ(settings_reply(stored()), settings_reply(record(0.5, 1.25, c.read, "tok-store")));
  }
}

// The cap, here small; what is no regular file is in the table above.
TEST(ReadRegularFile, WithinTheCapOnly) {
  char pattern[] = "/tmp/qlm-read-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  std::ofstream(dir / "eight") << "12345678";
  const struct {
    const char* name;
    fs::path path;
    std::size_t cap;
    bool read;
  } cases[] = {
      {"at the cap", dir / "eight", 8, true},
      {"past the cap", dir / "eight", 7, false},
      {"missing", dir / "none", 8, false},
      // Its size says 0 and it reads as more: what counts is what is read.
      {"longer than its size says", "/proc/self/status", 64, false},
      {"the same within a larger cap", "/proc/self/status", 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = read_regular_file(c.path, c.cap);
    EXPECT_EQ(text.has_value(), c.read);
    if (text && c.path == dir / "eight") {
      EXPECT_EQ(*text, "12345678");
    }
  }
  fs::remove_all(dir);
}

TEST_F(SettingsStoreTest, TheFirstChangeCreatesFolderAndFileInTheExactLayout) {
  fake_->config_dir = root_ / "deep" / "config";
  start();
  set_settings(app(), 1, 1.25);
  std::ifstream in(root_ / "deep" / "config" / "settings.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "{\n"
            "  \"frame\": null,\n"
            "  \"opacity\": 1.0,\n"
            "  \"font_scale\": 1.25,\n"
            "  \"overlay_token\": null,\n"
            "  \"sync_enabled\": false\n"
            "}");
}

TEST_F(SettingsStoreTest, EverySaveWritesTheWholeRecordAndReadsBackTheSame) {
  write_settings_file(R"({"theme": "dark", "opacity": 1, "frame": [-50, 0, 340, 760]})");
  start();
  set_sync_enabled(app(), true);
  // The unknown key is gone, the integer opacity is written as a float.
  EXPECT_EQ(settings_text(),
            "{\n"
            "  \"frame\": {\n"
            "    \"x\": -50,\n"
            "    \"y\": 0,\n"
            "    \"w\": 340,\n"
            "    \"h\": 760\n"
            "  },\n"
            "  \"opacity\": 1.0,\n"
            "  \"font_scale\": null,\n"
            "  \"overlay_token\": null,\n"
            "  \"sync_enabled\": true\n"
            "}");
  set_settings(app(), 0.1, 5);
  const Settings before = stored();
  EXPECT_EQ(before.opacity, 0.1);
  EXPECT_EQ(before.font_scale, 5.0);
  // A new start reads back exactly what the last save wrote.
  auto again = load_settings(app());
  EXPECT_EQ(again.settings, before);
}

TEST_F(SettingsStoreTest, StoringATokenSwitchesSyncOnAndKeepsItOutOfTheFile) {
  start();
  store_overlay_token(app(), "  tok 1 ");  // stored as given: trimming is the command's
  wait_for_token_written(app());
  EXPECT_EQ(fake_->credential(kEntry), "  tok 1 ");
  EXPECT_EQ(get_sync_config(app()), (SyncConfig{"  tok 1 ", true}));
  auto file = deserialize_settings(*settings_text());
  ASSERT_TRUE(file);
  EXPECT_EQ(*file.value, record({}, {}, true));
}

TEST_F(SettingsStoreTest, ARefusedTokenStaysInTheFileUntilTheStoreTakesOne) {
  fake_->fail("store_credential");
  start();
  store_overlay_token(app(), "tok-a");
  wait_for_token_written(app());
  EXPECT_NE(settings_text()->find("\"overlay_token\": \"tok-a\""), std::string::npos);
  set_settings(app(), 0.5, 1.0);  // every save keeps it while the store refuses
  EXPECT_NE(settings_text()->find("\"overlay_token\": \"tok-a\""), std::string::npos);
  fake_->unfail("store_credential");
  store_overlay_token(app(), "tok-b");
  wait_for_token_written(app());
  EXPECT_NE(settings_text()->find("\"overlay_token\": null"), std::string::npos);
  EXPECT_EQ(fake_->credential(kEntry), "tok-b");
}

// The token the file holds, none for null.
std::optional<std::string> file_token(const std::optional<std::string>& text) {
  auto file = deserialize_settings(text.value_or(""));
  return file ? file.value->overlay_token : std::optional<std::string>("<unreadable file>");
}

TEST_F(SettingsStoreTest, ATokenIsKeptAndSavedWithoutWaitingForTheCredentialStore) {
  start();
  fake_->hold_credential_store();  // a keyring that answers only when this thread lets it
  store_overlay_token(app(), "tok-a");
  // Back before the store answered: memory and file have the change, and the lock is free.
  EXPECT_EQ(get_sync_config(app()), (SyncConfig{"tok-a", true}));
  set_settings(app(), 0.5, 1.0);
  EXPECT_EQ(file_token(settings_text()), std::nullopt);  // never in clear while the store may take it
  EXPECT_EQ(fake_->credential(kEntry), std::nullopt);
  fake_->wait_for_credential_writes(1);
  fake_->release_credential_store();
  wait_for_token_written(app());
  EXPECT_EQ(fake_->credential(kEntry), "tok-a");
  EXPECT_EQ(file_token(settings_text()), std::nullopt);
  EXPECT_EQ(stored(), record(0.5, 1.0, true, "tok-a"));
}

TEST_F(SettingsStoreTest, TheLatestTokenIsTheOneKeptWhateverTheStoreIsDoing) {
  struct Case {
    const char* name;
    std::vector<std::string> later;  // stored while the first token's write is held
    bool refused;                    // the credential store refuses every write
    std::vector<std::string> writes;  // what the store was asked to write, in order
  } cases[] = {
      {"one later token", {"tok-b"}, false, {"tok-a", "tok-b"}},
      {"two later tokens: only the latest is written", {"tok-b", "tok-c"}, false, {"tok-a", "tok-c"}},
      {"the same token again is written again", {"tok-a"}, false, {"tok-a", "tok-a"}},
      {"refused: the latest stays in the file", {"tok-b", "tok-c"}, true, {"tok-a", "tok-c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start();
    if (c.refused) fake_->fail("store_credential");
    fake_->hold_credential_store();
    store_overlay_token(app(), "tok-a");
    fake_->wait_for_credential_writes(1);  // the first write is under way
    for (const auto& token : c.later) store_overlay_token(app(), token);
    fake_->release_credential_store();
    wait_for_token_written(app());
    const std::string latest = c.later.back();
    EXPECT_EQ(fake_->credential_writes(), c.writes);
    EXPECT_EQ(stored().overlay_token, latest);
    EXPECT_EQ(fake_->credential(kEntry), c.refused ? std::nullopt : std::optional<std::string>(latest));
    EXPECT_EQ(file_token(settings_text()), c.refused ? std::optional<std::string>(latest) : std::nullopt);
  }
}

TEST_F(SettingsStoreTest, ATokenMovedFromTheFileLeavesItAtTheNextSave) {
  write_settings_file(R"({"overlay_token": "tok-file", "sync_enabled": true})");
  start();
  EXPECT_EQ(get_sync_config(app()), (SyncConfig{"tok-file", true}));
  set_sync_enabled(app(), false);
  EXPECT_EQ(settings_text()->find("tok-file"), std::string::npos);
  // The next start finds the token in the store.
  auto again = load_settings(app());
  EXPECT_EQ(again.settings.overlay_token, "tok-file");
  EXPECT_TRUE(again.token_in_store);
}

TEST_F(SettingsStoreTest, GetSettingsAndSyncConfigReplyInDeclaredOrder) {
  start();
  EXPECT_EQ(settings_reply(get_settings(app())).dump(),
            R"({"frame":null,"opacity":null,"font_scale":null,"overlay_token":null,"sync_enabled":false})");
  EXPECT_EQ(sync_config_reply(get_sync_config(app())).dump(), R"({"token":null,"enabled":false})");
}

TEST_F(SettingsStoreTest, AFailedSaveKeepsTheChangeInMemory) {
  fs::create_directories(root_);
  std::ofstream(root_ / "blocker") << "x";
  fake_->config_dir = root_ / "blocker" / "config";  // a file where the folder should be
  start();
  set_settings(app(), 0.7, 1.1);
  EXPECT_EQ(stored(), record(0.7, 1.1, false));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(SettingsStoreTest, TheFileIsReadableAndWritableByItsOwnerOnly) {
  // Whatever the umask, and also when an older file was readable by everyone.
  const mode_t old_mask = ::umask(0);
  write_settings_file("{}");
  ::chmod(settings_file().c_str(), 0644);
  start();
  set_sync_enabled(app(), true);
  ::umask(old_mask);
  EXPECT_EQ(mode_of(settings_file()), 0600u);
}

TEST_F(SettingsStoreTest, ASaveWritesThroughASymbolicLinkToItsFinalTarget) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in the config folder) -> target
    std::string target;                                         // the file written, under root_
    bool target_exists;
  } cases[] = {
      {"absolute link", {{"settings.json", "@/dotfiles/settings.json"}}, "dotfiles/settings.json", true},
      {"relative link", {{"settings.json", "../dotfiles/settings.json"}}, "dotfiles/settings.json", true},
      {"link to a link",
       {{"settings.json", "middle.json"}, {"middle.json", "../dotfiles/settings.json"}},
       "dotfiles/settings.json",
       true},
      {"link to a file not yet there", {{"settings.json", "../dotfiles/settings.json"}}, "dotfiles/settings.json",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const fs::path config = settings_file().parent_path();
    fs::create_directories(config);
    fs::create_directories(root_ / "dotfiles");
    if (c.target_exists) std::ofstream(root_ / c.target) << R"({"opacity": 0.5})";
    for (const auto& [link, target] : c.links) {
      const std::string resolved = target[0] == '@' ? (root_ / target.substr(2)).string() : target;
      fs::create_symlink(resolved, config / link);
    }
    start();
    set_sync_enabled(app(), true);
    std::error_code ec;
    EXPECT_TRUE(fs::is_symlink(settings_file(), ec)) << "the link was replaced";
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(config / link, ec)) << link;
    }
    std::ifstream in(root_ / c.target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto read = deserialize_settings(text.str());
    ASSERT_TRUE(read) << text.str();
    EXPECT_EQ(*read.value, record(c.target_exists ? std::optional<double>(0.5) : std::nullopt, {}, true));
    EXPECT_EQ(*settings_text(), text.str()) << "read through the link";
    EXPECT_EQ(mode_of(root_ / c.target), 0600u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root_ / "dotfiles")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"settings.json"}) << "no temporary file stays behind";
  }
}

// Runs `body` in a child process as a user without the power to write others' files (nobody,
// when the tests run as root), and waits for it.
void as_unprivileged_user(const std::function<void()>& body) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(SettingsStoreTest, AFileItsUserCannotWriteIsLeftAsItIs) {
  const std::string original = R"({"opacity": 0.5})";
  write_settings_file(original);
  const fs::path config = settings_file().parent_path();
  // The folder is the user's own, so only the file's own permission stands in the way.
  ::chmod(root_.c_str(), 0755);
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  ASSERT_EQ(::chown(config.c_str(), user, user), 0);
  ASSERT_EQ(::chown(settings_file().c_str(), user, user), 0);
  ::chmod(settings_file().c_str(), 0444);
  start();
  as_unprivileged_user([&] { set_settings(app(), 0.25, 2.0); });
  EXPECT_EQ(settings_text(), original);
  EXPECT_EQ(mode_of(settings_file()), 0444u);
  EXPECT_EQ(std::distance(fs::directory_iterator(config), fs::directory_iterator()), 1)
      << "no temporary file stays behind";
}

// Lowers the largest file this process may write, so that a write stops part-way as on a full
// disk; restores the limit when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(SettingsStoreTest, ASaveThatStopsPartWayLeavesThePreviousFile) {
  start();
  set_settings(app(), 0.5, 1.0);
  const std::string before = *settings_text();
  {
    FileSizeLimit limit(40);  // the record's text is about 130 bytes
    set_settings(app(), 0.25, 2.0);
    EXPECT_FALSE(write_file_replacing(settings_file(), std::string(200, ' ')));
  }
  EXPECT_EQ(settings_text(), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(settings_file().parent_path()), fs::directory_iterator()), 1)
      << "no temporary file stays behind";
  // The next save writes the whole record again.
  set_sync_enabled(app(), true);
  EXPECT_EQ(*deserialize_settings(*settings_text()).value, record(0.25, 2.0, true));
}

// Whatever stands under the name a temporary file once had is neither opened nor changed: a named
// pipe there would hold the save (and the thread that saves) until some reader came, a link would
// lead the write elsewhere, a file would be overwritten.
TEST_F(SettingsStoreTest, SavesOpenNothingThatStandsWhereATemporaryFileMightGo) {
  const struct {
    const char* name;
    std::function<void(const fs::path& planted, const fs::path& victim)> plant;
  } cases[] = {
      {"named pipe", [](const fs::path& planted, const fs::path&) { ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0); }},
      {"link to a file", [](const fs::path& planted, const fs::path& victim) {
         std::ofstream(victim) << "precious";
         fs::create_symlink(victim, planted);
       }},
      {"link to no file yet", [](const fs::path& planted, const fs::path& victim) { fs::create_symlink(victim, planted); }},
      {"a file", [](const fs::path& planted, const fs::path&) { std::ofstream(planted) << "left from before"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    write_settings_file("{}");
    const fs::path config = settings_file().parent_path();
    const fs::path planted = config / "settings.json.tmp";
    const fs::path victim = root_ / "victim.txt";
    c.plant(planted, victim);
    const auto planted_before = fs::symlink_status(planted).type();
    const bool victim_existed = fs::exists(victim);
    start();
    // A save that waits on the pipe fails the test rather than stalling the run: the hang guard
    // opens the pipe's other end, which lets it go on.
    std::promise<void> saved;
    auto saves = saved.get_future();
    std::thread saving([&] {
      set_settings(app(), 0.75, 1.1);
      set_sync_enabled(app(), true);
      saved.set_value();
    });
    if (saves.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the save waits on what stands at the temporary name";
      const int reader = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK);
      saves.wait();
      if (reader >= 0) ::close(reader);
    }
    saving.join();
    auto read = deserialize_settings(settings_text().value_or(""));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read.value, record(0.75, 1.1, true));
    EXPECT_EQ(fs::symlink_status(planted).type(), planted_before);
    EXPECT_EQ(fs::exists(victim), victim_existed);
    if (victim_existed) {
      std::ifstream in(victim);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json", "settings.json.tmp"})) << "no temporary file stays behind";
  }
}

TEST_F(SettingsStoreTest, AProcessKilledWhileSavingLeavesACompleteFile) {
  start();
  const Settings a = record(0.25, 1.0, false);
  Settings b = record(0.75, 2.0, true, "tok");
  b.frame = Frame{-10, 20, 340, 760};
  save_settings(app(), a, true);
  std::mt19937 random(7);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) save_settings(app(), i % 2 ? a : b, false);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto text = settings_text();
    ASSERT_TRUE(text);
    auto read = deserialize_settings(*text);
    ASSERT_TRUE(read) << "settings.json after the kill: " << *text;
    EXPECT_TRUE(*read.value == a || *read.value == b);
  }
}

}  // namespace
}  // namespace qlm_overlay::settings
