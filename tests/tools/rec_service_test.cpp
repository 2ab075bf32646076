// The recorder's service parts on their own: name patterns, the segment cut on the server's clock,
// retention against an injected free space, start-up recovery of leftovers, the login file, the
// atomic status file and the silent-camera watch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/formats/clip_fixture.h"
#include "tests/support/test_env.h"
#include "tools/rec_credentials.h"
#include "tools/rec_pattern.h"
#include "tools/rec_recovery.h"
#include "tools/rec_retention.h"
#include "tools/rec_segments.h"
#include "tools/rec_status.h"
#include "tools/rec_text.h"
#include "tools/working_file_repair.h"

namespace kv4r::tools {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::TempDir;
using kv4r::testing::writeFile;

// segmentPattern inserts "_%T" before the extension when the pattern has no %T, and appends the
// extension after a trailing %T. patternRoot is the directory before the first placeholder, or "."
// when the pattern starts with one. patternMatches must accept exactly what the pattern can
// produce, plus numbered variants. It must reject another extension, shorter fields, a non-digit
// camera, an extra directory, an absolute prefix and free names.
TEST(RecPattern, NamesMatchOnlyWhatThePatternGives) {
  EXPECT_EQ(segmentPattern("rec/cam%c.vrx", ".vrx"), "rec/cam%c_%T.vrx");
  EXPECT_EQ(segmentPattern("rec/cam%c/%T", ".avi"), "rec/cam%c/%T.avi");
  // Both patterns must be refused with a non-empty problem text.
  EXPECT_NE(patternProblem("rec/%q.vrx"), "");
  EXPECT_NE(patternProblem("rec/a.%c"), "");
  const std::string pattern = "rec/cam%c/%Y%m%d/%T.vrx";
  const std::string name = expandPattern(pattern, 3, {2026, 12, 13, 9, 5, 7});
  EXPECT_EQ(name, "rec/cam3/20261213/20261213_09h05m07s.vrx");
  EXPECT_EQ(patternRoot(pattern), "rec");
  EXPECT_EQ(patternRoot("%T.vrx"), ".");
  EXPECT_TRUE(patternMatches(pattern, name));
  // The name with number 2 from numberedPath must still match the pattern.
  EXPECT_TRUE(patternMatches(pattern, numberedPath(name, 2)));
  for (const char* other :
       {"rec/cam3/20261213/20261213_09h05m07s.tmp", "rec/cam3/20261213/20261213_09h05m07s.avi",
        "rec/cam3/20261213/20261213_09h05m07.vrx", "rec/cam3/2026121/20261213_09h05m07s.vrx",
        "rec/camX/20261213/20261213_09h05m07s.vrx", "rec/cam3/20261213/x/20261213_09h05m07s.vrx",
        "/rec/cam3/20261213/20261213_09h05m07s.vrx", "rec/cam3/20261213/notes.vrx"}) {
    EXPECT_FALSE(patternMatches(pattern, other)) << other;
  }
}

TEST(RecSegments, TheCutFollowsTheServerClockWithGuards) {
  const auto t0 = std::chrono::steady_clock::now();
  // 12:00:07.50 in a 10 s rhythm: the boundary is 12:00:10.00.
  const std::int64_t start = (12 * 3600 + 7) * 100 + 50;
  EXPECT_EQ(segmentBoundary(start, 10), (12 * 3600 + 10) * 100);
  const SegmentClock clock{true, start, segmentBoundary(start, 10), t0};
  // The cut is due exactly at end_cs and not one hundredth before.
  EXPECT_FALSE(segmentDue(clock, clock.end_cs - 1, t0, 10));
  EXPECT_TRUE(segmentDue(clock, clock.end_cs, t0, 10));
  // A step back of 1 s is tolerated, while 5 s back forces a cut.
  EXPECT_FALSE(segmentDue(clock, start - 100, t0, 10)) << "a small step back is jitter";
  EXPECT_TRUE(segmentDue(clock, start - 500, t0, 10)) << "the server's clock went back";
  // After 20 s of steady time in a 10 s rhythm, a cut is due even though the server clock moved
  // only 0.1 s.
  EXPECT_TRUE(segmentDue(clock, start + 10, t0 + std::chrono::seconds(20), 10))
      << "a clock that stands still cannot hold a file open for ever";
}

// A file system of `capacity` bytes that holds exactly the files under `dir`.
FreeSpaceFn fakeDisk(const fs::path& dir, std::int64_t capacity) {
  // The path argument is ignored. Free space is the capacity minus the bytes of regular files
  // under `dir`, with symlinks skipped, so each deletion shows up in the next call.
  return [dir, capacity](const std::string&, FreeSpace* space) {
    std::uintmax_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_symlink() && entry.is_regular_file()) used += entry.file_size();
    }
    *space = {capacity - static_cast<std::int64_t>(used), capacity};
    return 1;
  };
}

// Sets both access and modification time to changed_s, so retention sees a file of a chosen age.
void writeAged(const fs::path& path, std::size_t size, std::int64_t changed_s) {
  fs::create_directories(path.parent_path());
  writeFile(path, std::string(size, 'x'));
  const timespec times[2] = {{changed_s, 0}, {changed_s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(RecRetention, DeletesOldestOwnFilesOnlyUntilTheReserveHolds) {
  TempDir dir;
  const std::string pattern = (dir / "rec/cam%c/%T.vrx").string();
  const std::int64_t now = 2'000'000'000;
  const fs::path cam1 = dir / "rec/cam1";
  // Ours, oldest first: a (with its index), b, c; then a working file, a stranger and a link.
  writeAged(cam1 / "20261213_10h00m00s.vrx", 1000, now - 300);
  writeAged(cam1 / "20261213_10h00m00s.lst", 24, now - 300);
  writeAged(cam1 / "20261213_10h01m00s.vrx", 1000, now - 200);
  writeAged(cam1 / "20261213_10h02m00s.vrx", 1000, now - 100);
  writeAged(cam1 / "20261213_10h03m00s.tmp", 1000, now - 400);
  writeAged(cam1 / "holiday.vrx", 1000, now - 500);
  fs::create_symlink(cam1 / "holiday.vrx", cam1 / "20261213_09h00m00s.vrx");

  // 6000 bytes of disk, 5024 used: a reserve of 2500 needs the two oldest of ours to go.
  RetentionOptions options;
  // Free is 6000 - 5024 = 976. Deleting a with its index gives 2000, which is still short;
  // deleting b gives 3000 ≥ 2500, so c stays. The older .tmp, the stranger and the symlink must
  // all survive.
  options.keep_free_bytes = 2500;
  std::vector<std::string> lines;
  RetentionResult result;
  EXPECT_EQ(applyRetention(
                options, {pattern}, fakeDisk(dir.path(), 6000), now,
                [&](const std::string& line) { lines.push_back(line); }, &result),
            2);
  EXPECT_TRUE(result.reserve_held);
  EXPECT_FALSE(fs::exists(cam1 / "20261213_10h00m00s.vrx"));
  EXPECT_FALSE(fs::exists(cam1 / "20261213_10h00m00s.lst"));
  EXPECT_FALSE(fs::exists(cam1 / "20261213_10h01m00s.vrx"));
  for (const char* kept : {"20261213_10h02m00s.vrx", "20261213_10h03m00s.tmp", "holiday.vrx"}) {
    EXPECT_TRUE(fs::exists(cam1 / kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(cam1 / "20261213_09h00m00s.vrx"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("deleted " + (cam1 / "20261213_10h00m00s.vrx").string()),
            std::string::npos);

  // Too big a reserve: everything of ours goes, and it is said that it still does not hold.
  options.keep_free_bytes = 4900;
  // Now 3000 bytes are used; deleting c gives 4000 free, still below 4900. The call returns 1 and
  // reports that the reserve is not held.
  EXPECT_EQ(applyRetention(options, {pattern}, fakeDisk(dir.path(), 6000), now, {}, &result), 1);
  EXPECT_FALSE(result.reserve_held);
  EXPECT_TRUE(fs::exists(cam1 / "holiday.vrx"));

  // By age alone.
  writeAged(cam1 / "20261213_11h00m00s.vrx", 10, now - 7200);
  writeAged(cam1 / "20261213_12h00m00s.vrx", 10, now - 60);
  const RetentionOptions by_age{0, 0, 3600};
  // With no reserve and the last option at 3600, only the file 7200 s old goes; the one 60 s old
  // stays.
  EXPECT_EQ(applyRetention(by_age, {pattern}, fakeDisk(dir.path(), 6000), now, {}, &result), 1);
  EXPECT_TRUE(fs::exists(cam1 / "20261213_12h00m00s.vrx"));

  // A reserve the disk cannot hold is refused before anything is recorded.
  EXPECT_NE(retentionProblem({6000, 0, 0}, {pattern}, fakeDisk(dir.path(), 6000)), "");
  EXPECT_EQ(retentionProblem({1000, 0, 0}, {pattern}, fakeDisk(dir.path(), 6000)), "");
}

TEST(RecRecovery, RepairsOwnLeftoversOnlyAndNeverALockedOne) {
  TempDir dir;
  const std::string pattern = (dir / "%T.vrx").string();
  using kv4r::testing::syntheticRecord;
  // Two whole records and a cut one, as a crash leaves them.
  kv4r::testing::Bytes clip = kv4r::testing::concat({syntheticRecord(200), syntheticRecord(300)});
  const kv4r::testing::Bytes cut = syntheticRecord(400);
  // The clip is records of 200 and 300 bytes plus the first 100 bytes of a 400-byte record, so a
  // repair must keep 500 bytes.
  clip.insert(clip.end(), cut.begin(), cut.begin() + 100);
  kv4r::testing::writeBytes(dir / "20261213_10h00m00s.tmp", clip);
  kv4r::testing::writeBytes(dir / "20261213_10h10m00s.tmp", clip);
  kv4r::testing::writeBytes(dir / "notes.tmp", clip);
  // A running recording holds the second one.
  const int held = ::open((dir / "20261213_10h10m00s.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::vector<std::string> lines;
  RecoveryResult result;
  EXPECT_EQ(recoverWorkingFiles(
                {pattern}, [&](const std::string& l) { lines.push_back(l); }, &result),
            1);
  ::close(held);
  // left counts the locked file that was skipped.
  EXPECT_EQ(result.left, 1);
  EXPECT_EQ(fs::file_size(dir / "20261213_10h00m00s.vrx"), 500u);
  EXPECT_TRUE(fs::exists(dir / "20261213_10h10m00s.tmp"));
  EXPECT_TRUE(fs::exists(dir / "notes.tmp"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE((lines[0] + lines[1]).find("2 records kept, 100 bytes cut"), std::string::npos);
}

TEST(RecCredentials, TheFileMustBeTheOwnersAloneAndNamesAUser) {
  TempDir dir;
  const fs::path file = dir / "login";
  // The password is everything after the first colon, so it may itself hold colons, '@' and '/'.
  writeFile(file, "ann:p@ss:w/rd\n");
  ::chmod(file.c_str(), 0600);
  Credentials login;
  std::string problem;
  ASSERT_EQ(readCredentials(file.string(), &login, &problem), 1) << problem;
  EXPECT_EQ(login.user, "ann");
  EXPECT_EQ(login.password, "p@ss:w/rd");
  ::chmod(file.c_str(), 0640);
  EXPECT_EQ(readCredentials(file.string(), &login, &problem), 0);
  // The refusal names the mode but never shows the password.
  EXPECT_NE(problem.find("0640"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("p@ss"), std::string::npos);
  // A line without a colon and a line with an empty user are both refused.
  for (const char* bad : {"no colon\n", ":nobody\n"}) {
    writeFile(file, bad);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(readCredentials(file.string(), &login, &problem), 0) << bad;
  }
}

TEST(RecStatus, TextsWatchAndTheFileIsReplacedWhole) {
  std::int64_t seconds = 0;
  std::int64_t bytes = 0;
  double percent = 0;
  // "10m" gives 600 s; a fractional or zero duration is refused.
  EXPECT_EQ(parseDuration("10m", &seconds), 1);
  EXPECT_EQ(seconds, 600);
  EXPECT_EQ(parseDuration("1.5h", &seconds), 0);
  EXPECT_EQ(parseDuration("0", &seconds), 0);
  // G means 2^30 bytes. A percentage must be below 100, and an unknown suffix is refused.
  EXPECT_EQ(parseSize("2G", &bytes, &percent), 1);
  EXPECT_EQ(bytes, 2LL << 30);
  EXPECT_EQ(parseSize("10%", &bytes, &percent), 1);
  EXPECT_EQ(percent, 10);
  EXPECT_EQ(parseSize("100%", &bytes, &percent), 0);
  EXPECT_EQ(parseSize("5X", &bytes, &percent), 0);

  // A camera that goes silent is said once, and once when it is back.
  const auto t0 = std::chrono::steady_clock::now();
  CameraWatch watch;
  // With the count unchanged, 60 s of silence returns 1 once, later calls return 0, and a moving
  // count returns -1.
  EXPECT_EQ(watchCamera(watch, 5, t0), 0);
  EXPECT_EQ(watchCamera(watch, 5, t0 + std::chrono::seconds(59)), 0);
  EXPECT_EQ(watchCamera(watch, 5, t0 + std::chrono::seconds(60)), 1);
  EXPECT_EQ(watchCamera(watch, 5, t0 + std::chrono::seconds(90)), 0);
  EXPECT_EQ(watchCamera(watch, 6, t0 + std::chrono::seconds(91)), -1);

  TempDir dir;
  RunHealth health;
  health.state = "recording";
  health.cameras.push_back({1, "recording", 9.96, 100, 2, "rec/a.vrx", 12345, 3});
  const std::string path = (dir / "status.json").string();
  ASSERT_EQ(writeFileAtomically(path, healthJson(health)), 1);
  const auto json = nlohmann::json::parse(kv4r::testing::readFile(path));
  // 9.96 frames per second is expected in the JSON as 10.0.
  EXPECT_EQ(json["cameras"][0]["frames_per_s"], 10.0);
  EXPECT_EQ(json["cameras"][0]["frames_dropped"], 2);
  // After an atomic write, no ".new" file may remain beside the target.
  EXPECT_FALSE(fs::exists(path + ".new"));
  // A directory that does not exist makes the write return a negative value.
  EXPECT_LT(writeFileAtomically((dir / "no/such/status.json").string(), "{}"), 0);
}

}  // namespace
}  // namespace kv4r::tools
