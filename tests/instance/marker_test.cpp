// The single-instance marker in-process: where it lives, what it refuses to
// open and how long it waits for a lock, without any X display.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/instance_marker.h"
#include "tests/instance/instance_test_support.h"

namespace {

namespace fs = std::filesystem;
using tarvik::InstanceMarker;
using tarvik::InstanceMarkerFolder;
using tarvik::InstanceMarkerPath;
using tarvik::testing::MakeFile;
using tarvik::testing::MakeFolder;
using tarvik::testing::MakeLink;
using tarvik::testing::OtherUser;
using tarvik::testing::ScopedEnv;
using tarvik::testing::TempDir;
using tarvik::testing::TreeRecord;
using Claim = InstanceMarker::Claim;

// The percent sign has to be escaped along with the slash, or two paths could share one marker: in
// /opt/%2F/tarvik the real slashes become %2F, while the literal %2F becomes %252F. Letters keep
// their case.
TEST(InstanceMarkerTest, FileIsNamedAfterTheWholePathWithSlashAndPercentEscaped) {
  TempDir runtime;
  // mkdtemp makes its folder with mode 0700 for the calling user, so this one counts as a private
  // runtime folder and the fallback stays out of play.
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  const struct {
    std::string programPath;
    std::string fileName;
  } cases[] = {
      {"/usr/bin/tarvik", "tarvik-instance-%2Fusr%2Fbin%2Ftarvik.lock"},
      {"/opt/100%/tarvik", "tarvik-instance-%2Fopt%2F100%25%2Ftarvik.lock"},
      {"/opt/%2F/tarvik", "tarvik-instance-%2Fopt%2F%252F%2Ftarvik.lock"},
      {"/opt/Tarvik", "tarvik-instance-%2Fopt%2FTarvik.lock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstanceMarkerPath(c.programPath), (runtime.Path() / c.fileName).string()) << c.programPath;
  }
}

// Where the marker goes, for every kind of runtime folder and of the
// fallback in the temporary folder.
TEST(InstanceMarkerTest, LivesOnlyInAFolderOfTheUsersOwnThatNobodyElseCanReach) {
  // The cases need files that belong to a second user, which an ordinary account cannot create, so
  // the test is skipped with the reason where there is one.
  if (const std::string why = tarvik::testing::WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const uid_t me = geteuid();
  const uid_t other = OtherUser();
  const std::string fallbackName = "tarvik-" + std::to_string(me);
  struct Case {
    const char* name;
    // Prepares `base` and gives XDG_RUNTIME_DIR (nullopt: unset) and the
    // folder the marker must be in, relative to `base` ("" for none).
    std::function<std::optional<std::string>(const fs::path& base)> setUp;
    std::string expected;
  };
  // Relative to base, as the expected values are; for user id 1000 it is tmp/tarvik-1000. No setUp
  // that expects this folder creates it, so the marker code has to make it.
  const std::string fallback = "tmp/" + fallbackName;
  const Case cases[] = {
      {"a private runtime folder",
       [&](const fs::path& base) {
         MakeFolder(base / "run", 0700, me);
         return (base / "run").string();
       },
       "run"},
      {"XDG_RUNTIME_DIR unset", [](const fs::path&) { return std::nullopt; }, fallback},
      {"XDG_RUNTIME_DIR empty", [](const fs::path&) { return std::string(); }, fallback},
      {"a relative XDG_RUNTIME_DIR",
       [&](const fs::path& base) {
         MakeFolder(base / "run", 0700, me);
         return std::string("run");
       },
       fallback},
      {"a missing runtime folder", [](const fs::path& base) { return (base / "missing").string(); }, fallback},
      {"a file for the runtime folder",
       [&](const fs::path& base) {
         // Owner and mode would pass for a private entry, so the type alone has to rule this one
         // out.
         MakeFile(base / "run", 0600, me);
         return (base / "run").string();
       },
       fallback},
      {"a link to a private folder for the runtime folder",
       [&](const fs::path& base) {
         // The target is private and the user's own, so a check that followed the link would
         // accept it; the link itself has to be refused.
         MakeFolder(base / "real", 0700, me);
         MakeLink(base / "real", base / "run", me);
         return (base / "run").string();
       },
       fallback},
      {"a runtime folder open to everyone",
       [&](const fs::path& base) {
         MakeFolder(base / "run", 0777, me);
         return (base / "run").string();
       },
       fallback},
      {"a runtime folder open to the group",
       [&](const fs::path& base) {
         // Mode 0750 lets the group list and enter the folder but not write to it; even that sends
         // the marker to the fallback.
         MakeFolder(base / "run", 0750, me);
         return (base / "run").string();
       },
       fallback},
      {"another user's private runtime folder",
       [&](const fs::path& base) {
         // The mode is the same as in the first case, so only the owner can tell the two apart.
         MakeFolder(base / "run", 0700, other);
         return (base / "run").string();
       },
       fallback},
      {"the fallback is another user's private folder",
       [&](const fs::path& base) {
         // With XDG_RUNTIME_DIR unset and the fallback unusable there is no third place to try,
         // hence the empty expected folder.
         MakeFolder(base / fallback, 0700, other);
         return std::nullopt;
       },
       ""},
      {"the fallback is another user's folder open to everyone",
       [&](const fs::path& base) {
         MakeFolder(base / fallback, 0777, other);
         return std::nullopt;
       },
       ""},
      {"the fallback is the user's own folder open to everyone",
       [&](const fs::path& base) {
         // The user has the right to tighten this folder, yet the case wants it refused and left
         // as it was found.
         MakeFolder(base / fallback, 0777, me);
         return std::nullopt;
       },
       ""},
      {"the fallback is a link to a private folder",
       [&](const fs::path& base) {
         MakeFolder(base / "real", 0700, me);
         MakeLink(base / "real", base / fallback, other);
         return std::nullopt;
       },
       ""},
      {"the fallback is a file",
       [&](const fs::path& base) {
         MakeFile(base / fallback, 0600, other);
         return std::nullopt;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path& base = temp.Path();
    // The temporary folder is shared by everyone, as /tmp is.
    MakeFolder(base / "tmp", 01777, geteuid());
    const std::optional<std::string> runtime = c.setUp(base);
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
    ScopedEnv temporaryEnv("TMPDIR", (base / "tmp").c_str());
    // Taken after setUp and before the first marker call, so the comparison below covers the
    // folder lookup, the constructor, ClaimFirst and Hold together.
    const std::string before = TreeRecord(base);

    // An empty expectation has to stay empty: joined to base it would become base with a trailing
    // slash and never equal the empty folder name.
    const std::string expected = c.expected.empty() ? "" : (base / c.expected).string();
    EXPECT_EQ(InstanceMarkerFolder(), expected);
    InstanceMarker marker("/usr/bin/tarvik");
    if (expected.empty()) {
      EXPECT_EQ(marker.Path(), "");
      EXPECT_EQ(marker.ClaimFirst(), Claim::kNoMarker);
      EXPECT_FALSE(marker.Hold());
      EXPECT_EQ(TreeRecord(base), before) << "nothing was made or changed";
      continue;
    }
    EXPECT_EQ(fs::path(marker.Path()).parent_path(), expected);
    EXPECT_EQ(marker.ClaimFirst(), Claim::kClaimed);
    struct stat folder;
    // lstat does not follow a link in the last place, so a link to a fitting folder would fail the
    // type check. The mask 07777 also takes in the setuid, setgid and sticky bits, so the mode
    // must be exactly 0700.
    ASSERT_EQ(lstat(expected.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, me);
    struct stat file;
    ASSERT_EQ(lstat(marker.Path().c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(file.st_uid, me);
  }
}

TEST(InstanceMarkerTest, AFallbackFolderIsMadePrivateWhateverTheUmask) {
  TempDir temp;
  MakeFolder(temp.Path() / "tmp", 01777, geteuid());
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv temporaryEnv("TMPDIR", (temp.Path() / "tmp").c_str());
  // This mask takes away the owner's write bit too: a plain mkdir with 0700 would leave 0500. The
  // expected 0700 therefore needs the mode to be set apart from creation. The umask belongs to the
  // whole process, so it is put back right after the constructor, and ClaimFirst runs under the
  // old one.
  const mode_t old = umask(0277);
  InstanceMarker marker("/usr/bin/tarvik");
  umask(old);
  EXPECT_EQ(marker.ClaimFirst(), Claim::kClaimed);
  struct stat folder;
  ASSERT_EQ(lstat(InstanceMarkerFolder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

// Counts the times that anything opens `path` while it is watched.
class OpenWatch {
 public:
  // Non-blocking mode is what lets Events stop at an empty queue instead of waiting for the next
  // event. Changes of content or attributes count as well as opens.
  explicit OpenWatch(const fs::path& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    watching_ = fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_MODIFY | IN_ATTRIB) >= 0;
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool Watching() const { return watching_; }
  // Drains the queue, so a second call counts only what came since the first. The kernel may merge
  // identical unread events, so zero is exact while a higher count is a lower bound.
  int Events() {
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (;;) {
      // An empty queue makes read return -1, which ends the loop; a read hands over whole events,
      // so none is split between two rounds.
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return count;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++count;
        // Events vary in size: the fixed part is followed by len bytes of name, and len is 0 for
        // an event on the watched entry itself. Three nameless events of 16 bytes start at 0, 16
        // and 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  bool watching_ = false;
};

TEST(InstanceMarkerTest, WhatIsNotAPlainFileOfTheUsersOwnIsNeverOpened) {
  if (const std::string why = tarvik::testing::WhyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const uid_t other = OtherUser();
  const std::string program = "/usr/bin/tarvik";
  struct Case {
    const char* name;
    const char* suffix;  // which of the two files is put in the way
    // Puts something at `at` and gives what must stay unopened.
    std::function<fs::path(const fs::path& at, const fs::path& elsewhere)> setUp;
    Claim expected;
  };
  const Case cases[] = {
      {"another user's file",
       ".lock",
       [&](const fs::path& at, const fs::path&) {
         MakeFile(at, 0600, other);
         return at;
       },
       Claim::kNoMarker},
      {"another user's file of mode 000",
       ".lock",
       [&](const fs::path& at, const fs::path&) {
         // A process with root's rights can open even a file of mode 000, so the permission bits
         // cannot be relied on to prevent the open.
         MakeFile(at, 0, other);
         return at;
       },
       Claim::kNoMarker},
      {"a link to a file of the user's own",
       ".lock",
       [&](const fs::path& at, const fs::path& elsewhere) {
         MakeFile(elsewhere / "target", 0600, geteuid());
         MakeLink(elsewhere / "target", at, geteuid());
         // The target is what gets watched, since opening through the link would show up there.
         return elsewhere / "target";
       },
       Claim::kNoMarker},
      {"a second name of a file of the user's own",
       ".lock",
       [&](const fs::path& at, const fs::path& elsewhere) {
         MakeFile(elsewhere / "target", 0600, geteuid());
         // Type, owner and mode all fit here; what gives the file away is its link count of 2.
         fs::create_hard_link(elsewhere / "target", at);
         return elsewhere / "target";
       },
       Claim::kNoMarker},
      {"a pipe",
       ".lock",
       [&](const fs::path& at, const fs::path&) {
         // Opening a pipe for reading normally blocks until a writer comes, so a claim that opened
         // it first and checked later could hang.
         mkfifo(at.c_str(), 0600);
         return at;
       },
       Claim::kNoMarker},
      {"a folder",
       ".lock",
       [&](const fs::path& at, const fs::path&) {
         MakeFolder(at, 0700, geteuid());
         return at;
       },
       Claim::kNoMarker},
      // The guard only closes the moment of two copies starting together;
      // the claim goes on without it.
      {"another user's file for the guard",
       ".guard",
       [&](const fs::path& at, const fs::path&) {
         MakeFile(at, 0600, other);
         return at;
       },
       Claim::kClaimed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    MakeFolder(temp.Path() / "run", 0700, geteuid());
    MakeFolder(temp.Path() / "elsewhere", 0700, geteuid());
    ScopedEnv env("XDG_RUNTIME_DIR", (temp.Path() / "run").c_str());
    const std::string markerPath = InstanceMarkerPath(program);
    // Cuts the five characters of ".lock" and puts the case's suffix there, giving either the
    // marker's own path again or the ".guard" file beside it.
    const fs::path at = markerPath.substr(0, markerPath.size() - 5) + c.suffix;
    const fs::path untouched = c.setUp(at, temp.Path() / "elsewhere");
    // The record is made before the watch starts, and the events are read before the second record
    // below, so whatever TreeRecord opens itself is not counted.
    const std::string before = TreeRecord(untouched);
    OpenWatch watch(untouched);
    ASSERT_TRUE(watch.Watching());

    InstanceMarker marker(program);
    EXPECT_EQ(marker.ClaimFirst(), c.expected);
    // Hold has to agree with the claim: an entry that ClaimFirst refused must not be accepted by
    // the later call.
    EXPECT_EQ(marker.Hold(), c.expected == Claim::kClaimed);
    EXPECT_EQ(watch.Events(), 0) << "it was opened";
    EXPECT_EQ(TreeRecord(untouched), before);
  }
}

TEST(InstanceMarkerTest, LongPathsAreShortenedToOneFileNameAndStillToldApart) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  // Escaped in full, this path would need 333 characters: 16 for the prefix, 3 for each of two
  // slashes, 300, 6 for the program name and 5 for ".lock". That is over the usual limit of 255
  // for one name.
  const std::string deep = "/" + std::string(300, 'd') + "/tarvik";
  // As long as the first path and different only in the last letter of the long folder name, which
  // a plain cut at 255 would drop. The third path shares its whole tail with the first, so keeping
  // just the end would not do either.
  const std::string otherDeep = "/" + std::string(299, 'd') + "e/tarvik";
  const std::vector<std::string> paths{deep, otherDeep, "/x" + deep};

  std::vector<std::string> names;
  for (const std::string& path : paths) {
    const fs::path marker = InstanceMarkerPath(path);
    EXPECT_EQ(marker.parent_path(), runtime.Path());
    EXPECT_LE(marker.filename().string().size(), static_cast<std::size_t>(NAME_MAX));
    EXPECT_EQ(InstanceMarkerPath(path), marker.string()) << "the same path gives the same name";
    // The file can really be made.
    InstanceMarker claim(path);
    // Each claim ends with its round of the loop, so two paths sharing a name would both succeed
    // here; the comparison after the loop is what catches that.
    EXPECT_EQ(claim.ClaimFirst(), Claim::kClaimed);
    names.push_back(marker.filename().string());
  }
  // Sorting brings equal names next to each other, so finding no equal neighbours means that all
  // of them differ.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(InstanceMarkerTest, FirstClaimWinsOthersJoinAndTheMarkerGoesWithTheLastHolder) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  const std::string program = "/opt/tarvik/tarvik";

  // Each object opens the file on its own, so they meet as processes would.
  auto first = std::make_unique<InstanceMarker>(program);
  EXPECT_EQ(first->ClaimFirst(), Claim::kClaimed);
  InstanceMarker otherPath("/opt/tarvik/Tarvik");
  EXPECT_EQ(otherPath.ClaimFirst(), Claim::kClaimed) << "letter case makes another program";

  auto second = std::make_unique<InstanceMarker>(program);
  // A lost claim leaves nothing held, as Held shows; joining the running copy takes the separate
  // call to Hold.
  EXPECT_EQ(second->ClaimFirst(), Claim::kHeldByAnother);
  EXPECT_FALSE(second->Held());
  EXPECT_TRUE(second->Hold());

  // Only the second object's hold is left now. The temporary in the next line loses its claim and
  // is gone at the end of that statement, so it does not disturb the last check.
  first.reset();
  EXPECT_EQ(InstanceMarker(program).ClaimFirst(), Claim::kHeldByAnother) << "the second copy holds it";
  second.reset();
  EXPECT_EQ(InstanceMarker(program).ClaimFirst(), Claim::kClaimed);
}

// A lock that another process keeps, however long, is tried only for the
// bound and then counts as another copy's. Each file is opened apart, so its
// lock meets the marker's as another process's would.
TEST(InstanceMarkerTest, ABusyLockIsTriedOnlyForTheBound) {
  // A claim needs the file to itself, while a hold can share it. So a shared lock defeats the
  // claim but not the hold, an exclusive lock on the marker defeats both, and a busy guard leaves
  // the marker itself free to be held.
  const struct {
    const char* name;
    const char* suffix;
    int lock;
    bool holds;  // whether the marker can then be held as one more copy
  } cases[] = {
      {"the guard kept by a copy stuck in its claim", ".guard", LOCK_EX, true},
      {"the marker kept exclusively", ".lock", LOCK_EX, false},
      {"the marker held by a running copy", ".lock", LOCK_SH, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const std::string program = "/usr/bin/tarvik";
    const std::string markerPath = InstanceMarkerPath(program);
    const std::string path = markerPath.substr(0, markerPath.size() - 5) + c.suffix;
    // Created as the user's own plain file of mode 0600, so the marker code accepts it and the
    // lock is the only obstacle. Read access is enough for flock.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, c.lock | LOCK_NB), 0);

    // Run apart, so that a claim that waits for ever fails the case
    // instead of stopping the test.
    auto marker = std::make_shared<InstanceMarker>(program);
    auto result = std::make_shared<std::promise<std::pair<Claim, bool>>>();
    std::future<std::pair<Claim, bool>> done = result->get_future();
    std::thread([marker, result] {
      const Claim claim = marker->ClaimFirst(std::chrono::milliseconds(200));
      result->set_value({claim, marker->Hold(std::chrono::milliseconds(200))});
    }).detach();
    // Two bounds of 200 ms make about 0.4 s, so 20 s leaves ample room for a slow machine. A
    // future taken from a promise does not block when destroyed, so a stuck thread cannot stall
    // the early return.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "it waited on the lock";
    const auto [claim, held] = done.get();
    EXPECT_EQ(claim, Claim::kHeldByAnother);
    EXPECT_EQ(held, c.holds);
    close(fd);
  }
}

}  // namespace
