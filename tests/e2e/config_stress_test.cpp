// The configuration file under stress: many `keld config set` at once, readers racing them, and a
// directory that cannot be written. The file is rewritten whole without a lock, so concurrent
// writers may lose each other's change, but nobody may ever see a half-written file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/unprivileged.h"

namespace keld::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kWriters = 20;

// The file exactly as keld writes it with the key kept and the country set to `country`.
std::string FileWith(const std::string& country) {
  return "{\n  \"api_key\": \"kv_keep\",\n  \"defaults\": {\n    \"country\": \"" + country +
         "\"\n  }\n}";
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(ConfigStress, ConcurrentSetsLeaveOneWholeFile) {
  TempHome home;
  ASSERT_EQ(RunKeld({"config", "set", "api_key", "kv_keep"}, home.path()).status, 0);
  ASSERT_EQ(RunKeld({"config", "set", "defaults.country", "start"}, home.path()).status, 0);

  std::set<std::string> valid = {FileWith("start")};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kWriters; ++i) {
      valid.insert(FileWith("r" + std::to_string(round) + "w" + std::to_string(i)));
    }
  }

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> writing{true};
    // This process reads the file as fast as it can while the writers run.
    std::vector<std::string> torn;
    int reads = 0;
    std::thread watcher([&] {
      while (writing.load()) {
        std::string now = Read(home.ConfigFile());
        ++reads;
        if (!valid.count(now) && torn.size() < 3) {
          torn.push_back(now);
        }
      }
    });
    // Other keld processes read it too: a half-written file would read as empty.
    std::vector<RunResult> gets(4);
    std::vector<std::thread> threads;
    for (std::size_t g = 0; g < gets.size(); ++g) {
      threads.emplace_back([&, g] {
        gets[g] = RunKeld({"config", "get", "api_key"}, home.path());
      });
    }
    std::vector<RunResult> sets(kWriters);
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&, i] {
        std::string value = "r" + std::to_string(round) + "w" + std::to_string(i);
        sets[static_cast<std::size_t>(i)] =
            RunKeld({"config", "set", "defaults.country", value}, home.path());
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    writing.store(false);
    watcher.join();

    for (int i = 0; i < kWriters; ++i) {
      const RunResult& r = sets[static_cast<std::size_t>(i)];
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "✓ Set defaults.country = r" + std::to_string(round) + "w" +
                           std::to_string(i) + "\n");
    }
    for (const RunResult& r : gets) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "kv_keep\n");
    }
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(torn.empty()) << "a reader saw: " << torn.front();

    // One writer's whole file, and nothing left behind by the others.
    std::string final_text = Read(home.ConfigFile());
    std::string prefix = "r" + std::to_string(round) + "w";
    bool from_this_round = false;
    for (int i = 0; i < kWriters; ++i) {
      from_this_round |= final_text == FileWith(prefix + std::to_string(i));
    }
    EXPECT_TRUE(from_this_round) << final_text;
    EXPECT_EQ(DirEntries(fs::path(home.ConfigFile()).parent_path()),
              std::vector<std::string>{"config.json"});
  }
}

// Sets or clears the immutable attribute of a directory; false when the file system or the
// process's privileges do not allow it.
bool SetImmutable(const std::string& dir, bool on) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    return false;
  }
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

TEST(ConfigStress, UnwritableDirectoryGetsTheFileWrittenInPlace) {
  TempHome home;
  ASSERT_EQ(RunKeld({"config", "set", "defaults.gender", "female"}, home.path()).status, 0);
  const std::string file = home.ConfigFile();
  const std::string dir = fs::path(file).parent_path();

  // Root ignores permission bits, so that way runs keld as nobody; an immutable directory
  // refuses root too, where this system allows setting it.
  struct Way {
    const char* name;
    bool (*lock)(const std::string&);
    void (*unlock)(const std::string&);
    RunResult (*run)(const std::vector<std::string>&, const std::string&);
    const char* value;  // each way saves its own, so each write is seen
  };
  const Way ways[] = {
      {"read-only permissions", [](const std::string& d) { return chmod(d.c_str(), 0500) == 0; },
       [](const std::string& d) { chmod(d.c_str(), 0700); },
       [](const std::vector<std::string>& args, const std::string& h) {
         return RunKeldUnprivileged(args, h);
       },
       "male"},
      {"immutable directory", [](const std::string& d) { return SetImmutable(d, true); },
       [](const std::string& d) { SetImmutable(d, false); },
       [](const std::vector<std::string>& args, const std::string& h) { return RunKeld(args, h); },
       "other"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    if (!way.lock(dir)) {
      continue;
    }
    const std::string value = way.value;
    RunResult r = way.run({"config", "set", "defaults.gender", value}, home.path());
    way.unlock(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ Set defaults.gender = " + value + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Read(file), "{\n  \"defaults\": {\n    \"gender\": \"" + value + "\"\n  }\n}");
    EXPECT_EQ(DirEntries(dir), std::vector<std::string>{"config.json"});
  }

  // Where a directory is needed there is a regular file: this fails for everyone.
  const std::string blocked = home.path() + "/blocked";
  std::ofstream(blocked) << "not a directory";
  RunResult r = RunKeld({"config", "set", "defaults.gender", "male"}, blocked);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "✗ save config: mkdir " + blocked + "/.config: not a directory\n");
  EXPECT_EQ(Read(blocked), "not a directory");
}

}  // namespace
}  // namespace keld::e2e
