// kv4r_rec as a service against the development server: segments that hold every record once
// across their cuts, a refused login tried again until recording resumes (with the login from a
// file, and a status file that is whole JSON whenever it is read), leftovers of a SIGKILL repaired
// at the next start, and configurations refused before anything is recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "formats/frame_record.h"
#include "sim/simulator.h"
#include "tests/support/test_env.h"

namespace kv4r::tools {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::programPath;
using kv4r::testing::readFile;
using kv4r::testing::runProgram;
using kv4r::testing::TempDir;

// Starts the development server on `port` with the given users and every scenario camera at `fps`.
// A failed start is recorded as a non-fatal test failure together with the simulator's error text.
// The port actually in use is read back through simPort, which the login test relies on when it
// restarts the server on the same port.
sim::SimulatorPtr startSim(int port, std::vector<sim::SimUser> users, double fps = 10) {
  sim::SimOptions options;
  options.port = port;
  options.users = std::move(users);
  for (auto& camera : options.scenario.cameras) camera.fps = fps;
  options.scenario.clock_refresh_ms = 0;  // the ring's pictures never change: they name the frame
  sim::SimulatorPtr simulator;
  std::string error;
  EXPECT_EQ(sim::simStart(options, &simulator, &error), 1) << error;
  return simulator;
}

// Builds the "host:port" argument that kv4r_rec takes first. It always uses the loopback address
// and the port the simulator reports.
std::string address(const sim::SimulatorPtr& simulator) {
  return "127.0.0.1:" + std::to_string(sim::simPort(simulator.get()));
}

// A kv4r_rec run with stdout to /dev/null and stderr into `err`; a test that fails before it ends
// the run does not leave it running.
struct RecRun {
  // Positive while a child runs. end() sets it back to -1, so a second end, including the
  // destructor's, does nothing.
  pid_t pid = -1;
  // In the child, fd 1 goes to /dev/null and fd 2 to `err`, created or truncated with mode 0644,
  // so each run starts with an empty log for the test to read. The file actions are applied at
  // spawn, which is why they can be destroyed right after spawnProgram returns.
  RecRun(const std::vector<std::string>& args, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid = kv4r::testing::spawnProgram(programPath("kv4r_rec"), args, &actions);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Copying is deleted so that two objects can never kill and reap the same pid.
  RecRun(const RecRun&) = delete;
  RecRun& operator=(const RecRun&) = delete;
  // Killing with SIGKILL and reaping in the destructor means that an ASSERT which returns early
  // still stops the child and leaves no zombie.
  ~RecRun() { (void)end(SIGKILL); }

  // Ends the run with the signal; how it ended (waitpid's status), or -1.
  int end(int signal_number) {
    if (pid <= 0) return -1;
    kill(pid, signal_number);
    int status = 0;
    // waitpid blocks until the child has ended. Its status is only meaningful when the call
    // returned this pid; otherwise end() reports -1.
    const bool waited = waitpid(pid, &status, 0) == pid;
    pid = -1;
    return waited ? status : -1;
  }
};

// Polls `done` until it holds or `limit` has passed (a safety net against a hanging test).
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // `done` is checked before the deadline, so it runs at least once even with a zero limit.
  // Between checks the loop sleeps 2 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Collects every entry under `dir`, at any depth, whose filename ends in `tail`, sorted by path.
// Clip names carry the zero-padded time of their first record, so within one directory this order
// is recording order. With the error_code overload, a directory that does not exist yet gives an
// empty list instead of throwing.
std::vector<fs::path> filesEndingIn(const fs::path& dir, const std::string& tail) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// One frame record as the tests compare them: its server time in hundredths of a second and the
// bytes that follow the fixed-size header.
struct Record {
  std::int64_t stamp_cs = 0;
  std::string picture;  // everything behind the fixed part: which ring frame it is
};

// Walks the clip record by record, using each header's record_length as the step to the next one.
// The walk stops once fewer than kRecordFixedSize bytes remain, or at the first header that fails
// to parse, is shorter than 60 bytes or runs past the end of the file. A torn tail is therefore
// ignored rather than read.
std::vector<Record> clipRecords(const fs::path& clip) {
  const std::string bytes = readFile(clip);
  std::vector<Record> records;
  std::size_t at = 0;
  while (at + formats::kRecordFixedSize <= bytes.size()) {
    const std::span<const std::uint8_t> rest(
        reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at);
    formats::FrameHeader header;
    if (formats::parseFrameHeader(rest, &header) != 1 || header.record_length < 60 ||
        header.record_length > rest.size()) {
      break;
    }
    // The stamp is RecordTime's whole seconds times 100 plus the hundredths. For example, 43207 s
    // and 50 hundredths give 4320750.
    records.push_back({formats::RecordTime(header) * 100 + header.hundredths,
                       bytes.substr(at + formats::kRecordFixedSize,
                                    header.record_length - formats::kRecordFixedSize)});
    at += header.record_length;
  }
  return records;
}

// Records 200 frames at 25 fps from camera 1, which is 8 s of server clock cut into 2 s segments,
// so at least three clips are required. Every .vrx must have a matching .avi, and no .tmp working
// file may remain after the clean exit.
TEST(Kv4rRecService, SegmentsHoldEveryRecordOnceAcrossTheirCuts) {
  auto simulator = startSim(0, {}, 25);
  TempDir dir;
  const auto result =
      runProgram(programPath("kv4r_rec"),
                 {address(simulator), "--cameras", "1", "--vrx", (dir / "c%c/%T.vrx").string(),
                  "--avi", (dir / "c%c/%T.avi").string(), "--segment", "2s", "--frames", "200"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::vector<fs::path> clips = filesEndingIn(dir / "c1", ".vrx");
  ASSERT_GE(clips.size(), 3u) << result.err;
  EXPECT_EQ(filesEndingIn(dir / "c1", ".avi").size(), clips.size());
  EXPECT_TRUE(filesEndingIn(dir.path(), ".tmp").empty());

  // Each file holds the records of one 2 s window of the server's clock and is named after its
  // first; one after the other they are the simulator's ring, frame after frame, none twice.
  std::vector<Record> all;
  for (const fs::path& clip : clips) {
    const std::vector<Record> records = clipRecords(clip);
    ASSERT_FALSE(records.empty()) << clip;
    // The expected name is rebuilt from the first record's time in the same form that %T produces.
    const formats::CivilTime first = formats::civilFromSeconds(records.front().stamp_cs / 100);
    char name[40];
    std::snprintf(name, sizeof name, "%04d%02d%02d_%02dh%02dm%02ds.vrx", first.year, first.month,
                  first.day, first.hour, first.minute, first.second);
    EXPECT_EQ(clip.filename().string(), name);
    // Dividing by 200 (2 s in hundredths) maps both ends of the clip to the same 2 s window. For
    // example, 4320750/200 = 21603 but 4320990/200 = 21604, which would show a clip that ran past
    // a cut.
    EXPECT_EQ(records.front().stamp_cs / 200, records.back().stamp_cs / 200) << clip;
    all.insert(all.end(), records.begin(), records.end());
  }
  // Each distinct picture gets the next slot number when it is first seen. emplace leaves an
  // existing key alone, so slot_of.size() at that moment is the next free number.
  std::map<std::string, int> slot_of;
  for (const Record& r : all) slot_of.emplace(r.picture, static_cast<int>(slot_of.size()));
  const int ring = static_cast<int>(slot_of.size());
  ASSERT_EQ(ring, 8) << "the default ring";
  // Consecutive records must have rising stamps and pictures one slot apart modulo the ring, and
  // this also holds across clip boundaries. With a ring of 8, slot 7 is followed by slot 0. A lost
  // frame would skip a slot and a doubled frame would repeat one.
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_GT(all[i].stamp_cs, all[i - 1].stamp_cs) << i;
    EXPECT_EQ(slot_of[all[i].picture], (slot_of[all[i - 1].picture] + 1) % ring)
        << "record " << i << " of " << all.size() << ": a frame lost or written twice";
  }
}

// Whether the status file, if there, is whole JSON; its content in *json.
::testing::AssertionResult statusIsWhole(const fs::path& path, nlohmann::json* json) {
  const std::string text = readFile(path);
  if (text.empty()) return ::testing::AssertionSuccess();  // not written yet
  *json = nlohmann::json::parse(text, nullptr, false);
  if (json->is_discarded()) return ::testing::AssertionFailure() << "torn status: " << text;
  return ::testing::AssertionSuccess();
}

// Records with the login file until the status shows frames. Then the server is restarted on the
// same port with another password, and the status must show connecting with the camera offline.
// After a restart with the file's password, at least two new clips must appear and the status must
// say recording. Finally SIGTERM must give exit 0 and a final state of "stopped".
TEST(Kv4rRecService, ARefusedLoginIsTriedAgainUntilRecordingResumes) {
  auto simulator = startSim(0, {{"ann", "secret"}});
  const int port = sim::simPort(simulator.get());
  TempDir dir;
  const fs::path login = dir / "login";
  kv4r::testing::writeFile(login, "ann:secret\n");
  ::chmod(login.c_str(), 0600);
  const fs::path status = dir / "status.json";
  RecRun run({address(simulator), "--credentials", login.string(), "--cameras", "1", "--vrx",
              (dir / "rec/%T.vrx").string(), "--segment", "2s", "--status", status.string()},
             dir / "err.txt");
  ASSERT_GT(run.pid, 0);
  // Every look at the status file while the run goes on finds a whole one.
  nlohmann::json json;
  bool torn = false;
  // Each poll reads the status file, remembers whether it was ever torn, and applies `wanted` to
  // the last whole content. Each call waits at most 40 s.
  auto statusSays = [&](const std::function<bool(const nlohmann::json&)>& wanted) {
    return waitUntil(
        [&] {
          const auto whole = statusIsWhole(status, &json);
          torn = torn || !whole;
          EXPECT_TRUE(whole);
          // json stays null until a non-empty status file has been parsed, so `wanted` is never
          // applied to nothing.
          return !json.is_null() && wanted(json);
        },
        std::chrono::seconds(40));
  };
  // Only finished .vrx files are counted, not the .tmp files still being written.
  auto finished = [&] { return filesEndingIn(dir / "rec", ".vrx").size(); };
  ASSERT_TRUE(statusSays([](const nlohmann::json& j) { return j["cameras"][0]["frames"] > 0; }));

  // The server comes back with another password: the view stops its session.
  simulator.reset();
  simulator = startSim(port, {{"ann", "changed"}});
  ASSERT_TRUE(statusSays([](const nlohmann::json& j) {
    return j["state"] == "connecting" && j["cameras"][0]["state"] == "offline";
  })) << readFile(dir / "err.txt");
  // The count is taken while the login is refused, so the next wait needs two segments written
  // after the login works again, not just a reconnect.
  const std::size_t before = finished();
  // ... and then with the password of the login file again.
  simulator.reset();
  simulator = startSim(port, {{"ann", "secret"}});
  ASSERT_TRUE(waitUntil([&] { return finished() >= before + 2; }, std::chrono::seconds(40)))
      << readFile(dir / "err.txt");
  EXPECT_TRUE(statusSays([](const nlohmann::json& j) { return j["state"] == "recording"; }));
  EXPECT_FALSE(torn);

  // SIGTERM, unlike the destructor's SIGKILL, must lead to a normal exit with status 0.
  const int exit = run.end(SIGTERM);
  ASSERT_TRUE(WIFEXITED(exit));
  EXPECT_EQ(WEXITSTATUS(exit), 0);
  const std::string err = readFile(dir / "err.txt");
  // Texts that stderr must contain for the refusal, the retry and the resumed recording.
  for (const char* said : {"the server refused the login; trying again in 5s",
                           "connecting again to 127.0.0.1:", "again; recording goes on"}) {
    EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
  }
  // The password from the login file must never appear in the log.
  EXPECT_EQ(err.find("secret"), std::string::npos);
  // Every line carries its local time.
  EXPECT_EQ(err.find("\nkv4r_rec"), std::string::npos) << err;
  ASSERT_TRUE(statusIsWhole(status, &json));
  EXPECT_EQ(json["state"], "stopped");
}

// Two cameras with .vrx and .avi and a 1 h segment, so no cut happens during the test. The test
// waits until all four working .tmp files exceed 20000 bytes, then kills the run with SIGKILL so
// they stay unfinished. The next run, limited to 20 frames, must repair all four first, leave no
// .tmp behind and produce clips that vrxtool verify accepts.
TEST(Kv4rRecService, LeftoversOfAKilledRunAreRepairedBeforeTheNextRecords) {
  auto simulator = startSim(0, {});
  TempDir dir;
  const std::vector<std::string> args = {address(simulator),
                                         "--cameras",
                                         "1,2",
                                         "--vrx",
                                         (dir / "%T_%c.vrx").string(),
                                         "--avi",
                                         (dir / "%T_%c.avi").string(),
                                         "--segment",
                                         "1h"};
  RecRun killed(args, dir / "killed.txt");
  ASSERT_GT(killed.pid, 0);
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto working = filesEndingIn(dir.path(), ".tmp");
        std::error_code error;
        return working.size() == 4 &&
               std::all_of(working.begin(), working.end(),
                           [&](const fs::path& p) { return fs::file_size(p, error) > 20000; });
      },
      std::chrono::seconds(20)));
  (void)killed.end(SIGKILL);

  std::vector<std::string> again = args;
  // --frames 20 lets the second run end by itself with a status the test can check.
  again.insert(again.end(), {"--frames", "20"});
  const auto next = runProgram(programPath("kv4r_rec"), again);
  ASSERT_EQ(next.exit_status, 0) << next.err;
  EXPECT_TRUE(filesEndingIn(dir.path(), ".tmp").empty()) << next.err;
  std::size_t repaired = 0;
  // Counts the repair lines. Advancing `at` past each match keeps the same line from being counted
  // twice.
  for (std::size_t at = 0; (at = next.err.find("kv4r_rec: repaired ", at)) != std::string::npos;
       ++at)
    ++repaired;
  EXPECT_EQ(repaired, 4u) << next.err;
  const auto clips = filesEndingIn(dir.path(), ".vrx");
  EXPECT_EQ(clips.size(), 4u) << "two repaired, two new";
  for (const fs::path& clip : clips) {
    // Each clip, repaired or newly recorded, must pass vrxtool verify with exit 0.
    const auto verify = runProgram(programPath("vrxtool"), {"verify", clip.string()});
    EXPECT_EQ(verify.exit_status, 0) << clip << verify.out << verify.err;
  }
  EXPECT_EQ(filesEndingIn(dir.path(), ".avi").size(), 4u);
}

// Each case must exit with status 2 and name its reason on stderr. A final case only needs a
// non-zero exit.
TEST(Kv4rRecService, ConfigurationsThatCannotWorkAreRefusedWithStatusTwo) {
  TempDir dir;
  const fs::path login = dir / "login";
  kv4r::testing::writeFile(login, "ann:secret\n");
  ::chmod(login.c_str(), 0644);
  const std::string clips = (dir / "%T.vrx").string();
  // Pairs of arguments and the text that stderr must contain: a reserve no disk can hold, a login
  // file that is too open, and an unknown placeholder.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{"127.0.0.1:9", "--vrx", clips, "--segment", "1m", "--keep-free", "1000T"},
       "every recording would be deleted"},
      {{"127.0.0.1:9", "--vrx", clips, "--credentials", login.string()}, "chmod 600"},
      {{"127.0.0.1:9", "--vrx", (dir / "%x.vrx").string(), "--segment", "1m"},
       "unknown placeholder"},
  };
  for (const auto& [args, why] : cases) {
    const auto result = runProgram(programPath("kv4r_rec"), args);
    EXPECT_EQ(result.exit_status, 2) << why << ": " << result.err;
    EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
  }
  ::chmod(login.c_str(), 0600);
  const auto twice = runProgram(programPath("kv4r_rec"), {"bob:pw@127.0.0.1:9", "--vrx", clips,
                                                          "--credentials", login.string()});
  EXPECT_EQ(twice.exit_status, 2);
  EXPECT_NE(twice.err.find("given twice"), std::string::npos) << twice.err;
  // --keep-free without --segment must not succeed; any non-zero status passes.
  EXPECT_NE(
      runProgram(programPath("kv4r_rec"), {"127.0.0.1:9", "--vrx", clips, "--keep-free", "1G"})
          .exit_status,
      0)
      << "retention without segments";
}

}  // namespace
}  // namespace kv4r::tools
