// The container's recording commands and configuration, with a stand-in for the hosted live view,
// scripted dialogs, a chosen free-space figure and a shortened time-out.
#include "container/recording_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tests/support/test_env.h"

namespace kv4r::container {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::TempDir;

std::vector<std::uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string storedFolder(const fs::path& conf) {
  std::string folder;
  return decodeArchivedString(fileBytes(conf), &folder) > 0 ? folder : "<none>";
}

// The container's surroundings: what the hosted control was asked, the dialogs' scripted answers,
// the window thread's queue (the test runs it), the free bytes and the clock.
struct Bench {
  TempDir dir;
  ContainerConfig config;
  RecordingState state;
  RecordingEnv env;
  HostedRecorder hosted;
  platform::RecordingMessageBoxes boxes;
  platform::MultimediaTimer timer;

  std::vector<std::string> calls;  // "avi:PATH", "vrx:", "jpg:PATH"
  int start_result = 1;
  std::deque<std::optional<std::string>> answers;  // of the save dialog
  std::vector<std::string> proposals;
  std::int64_t free = std::int64_t{5} << 30;
  std::int64_t now = 1078668309;  // 2004-03-07 14:05:09 UTC

  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> window_queue;

  Bench() {
    config.config_path = dir.path().string();
    config.conf_file = (dir / "00-1A.conf").string();
    config.record_path = (dir / "rec").string();
    env.boxes = &boxes;
    env.ask_path = [this](bool, const std::string& proposal) {
      proposals.push_back(proposal);
      std::optional<std::string> answer =
          answers.empty() ? std::optional<std::string>(proposal) : answers.front();
      if (!answers.empty()) answers.pop_front();
      return answer;
    };
    env.pick_folder = [](const std::string&) { return std::optional<std::string>(); };
    env.free_bytes = [this](const std::string&) { return free; };
    env.now_s = [this] { return now; };
    env.timer = &timer;
    env.timeout_ms = 150;
    env.to_window = [this](std::function<void()> work) {
      std::lock_guard lock(mutex);
      window_queue.push_back(std::move(work));
      posted.notify_all();
    };
    hosted.rec_movie = [this](bool avi, const std::string& path) {
      calls.push_back(std::string(avi ? "avi:" : "vrx:") + path);
      return path.empty() ? 0 : start_result;
    };
    hosted.save_jpg = [this](const std::string& path) { calls.push_back("jpg:" + path); };
  }
  ~Bench() { disarmAll(state, env); }

  // Runs the window thread's queue once something was posted; false after 5 s.
  bool runPosted() {
    std::unique_lock lock(mutex);
    if (!posted.wait_for(lock, std::chrono::seconds(5), [this] { return !window_queue.empty(); }))
      return false;
    auto work = std::move(window_queue.front());
    window_queue.pop_front();
    lock.unlock();
    work();
    return true;
  }
  int count(const std::string& call) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
};

TEST(RecordingControl, StartsRefusalsCancelsAndTheFolderThatMoves) {
  Bench b;
  ASSERT_EQ(recordStart(b.state, b.config, b.env, b.hosted, true), 0);
  EXPECT_TRUE(b.state.avi_rec);
  ASSERT_EQ(b.proposals.size(), 1u);
  EXPECT_EQ(fs::path(b.proposals[0]).filename().string().size(),
            std::string("20040307_14h05m09s.avi").size());
  EXPECT_EQ(b.calls.back(), "avi:" + b.proposals[0]);
  // A second start while recording: "Record State", no dialog.
  (void)recordStart(b.state, b.config, b.env, b.hosted, true);
  EXPECT_EQ(b.boxes.texts().back(), kRecordStateText);
  EXPECT_EQ(b.proposals.size(), 1u);
  // A cancelled clip start writes nothing and arms nothing.
  const auto conf_before = fileBytes(b.config.conf_file);
  const std::size_t armed_before = b.state.armed.size();
  b.answers.push_back(std::nullopt);
  (void)recordStart(b.state, b.config, b.env, b.hosted, false);
  EXPECT_FALSE(b.state.vrx_rec);
  EXPECT_EQ(b.state.armed.size(), armed_before);
  EXPECT_EQ(fileBytes(b.config.conf_file), conf_before);
  // A file confirmed elsewhere moves the storage folder, in the file and for later proposals.
  fs::create_directories(b.dir / "elsewhere");
  b.answers.push_back((b.dir / "elsewhere" / "mine.vrx").string());
  (void)recordStart(b.state, b.config, b.env, b.hosted, false);
  EXPECT_EQ(storedFolder(b.config.conf_file), (b.dir / "elsewhere").string());
  snap(b.config, b.env, b.hosted);
  EXPECT_EQ(fs::path(b.calls.back().substr(4)).parent_path(), b.dir / "elsewhere");
  // Two snapshots in one second get one name.
  snap(b.config, b.env, b.hosted);
  EXPECT_EQ(b.calls[b.calls.size() - 1], b.calls[b.calls.size() - 2]);
  // A refused start: the message, a clear flag.
  (void)recordStop(b.state, b.config, b.env, b.hosted, true);
  b.start_result = -1;
  (void)recordStart(b.state, b.config, b.env, b.hosted, true);
  EXPECT_EQ(b.boxes.texts().back(), kStartFailedText);
  EXPECT_FALSE(b.state.avi_rec);
}

TEST(RecordingControl, EveryTimeOutStopsBothKindsOnTheWindowThread) {
  Bench b;
  (void)recordStart(b.state, b.config, b.env, b.hosted, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the later start of the scenario
  (void)recordStart(b.state, b.config, b.env, b.hosted, false);
  EXPECT_EQ(b.state.armed.size(), 2u);
  // The first time-out stops both; nothing happened on the timer's thread itself.
  EXPECT_EQ(b.count("avi:"), 0);
  ASSERT_TRUE(b.runPosted());
  EXPECT_EQ(b.count("avi:"), 1);
  EXPECT_EQ(b.count("vrx:"), 1);
  EXPECT_FALSE(b.state.avi_rec);
  EXPECT_FALSE(b.state.vrx_rec);
  // The second sends the stop requests again.
  ASSERT_TRUE(b.runPosted());
  EXPECT_EQ(b.count("avi:"), 2);
  EXPECT_TRUE(b.state.armed.empty());
  // A refused start is stopped all the same when its time-out fires.
  b.start_result = -1;
  (void)recordStart(b.state, b.config, b.env, b.hosted, true);
  ASSERT_TRUE(b.runPosted());
  EXPECT_EQ(b.count("vrx:"), 3);
}

TEST(RecordingControl, SetPathWritesTheFolderAlsoWhenCancelled) {
  Bench b;
  ASSERT_EQ(setPath(b.config, b.env), 1);  // the picker is cancelled
  EXPECT_EQ(storedFolder(b.config.conf_file), (b.dir / "rec").string());
  b.env.pick_folder = [&](const std::string&) {
    return std::optional<std::string>((b.dir / "new").string() + "/");
  };
  ASSERT_EQ(setPath(b.config, b.env), 1);
  EXPECT_EQ(b.config.record_path, (b.dir / "new").string());
  EXPECT_EQ(storedFolder(b.config.conf_file), (b.dir / "new").string());
}

TEST(RecordingControl, AStopTestsTheDiskAtTheThreshold) {
  for (const auto& [free, warns] :
       {std::pair{std::int64_t{49969999}, true}, std::pair{std::int64_t{49970000}, false},
        std::pair{std::int64_t{7} << 30, false}}) {
    Bench b;
    b.free = free;
    (void)recordStop(b.state, b.config, b.env, b.hosted, false);  // without a recording
    EXPECT_EQ(b.count("vrx:"), 1);
    EXPECT_EQ(!b.boxes.texts().empty() && b.boxes.texts().back() == kDiskFullText, warns) << free;
  }
}

TEST(ContainerConfig, FirstStartFoldersArchivedStringsAndPageHosts) {
  TempDir dir;
  const auto settings = platform::SettingsStore::fromText(
      "[" + std::string(kConfigKey) + "]\nConfig Path=" + dir.path().string() + "\n");
  platform::RecordingMessageBoxes boxes;
  ContainerConfig config;
  ASSERT_EQ(loadConfiguration(settings, "00:1A:2B", boxes, &config), 1);
  EXPECT_EQ(config.conf_file, (dir / "00-1A-2B.conf").string());
  EXPECT_EQ(config.record_path, (dir / "00-1A-2B").string());
  EXPECT_TRUE(fs::is_directory(dir / "00-1A-2B"));
  EXPECT_EQ(storedFolder(config.conf_file), config.record_path);
  // A short folder replaces a long one whole; a save that cannot write beside the file leaves the
  // stored folder as it was.
  ASSERT_EQ(saveRecordPath(config.conf_file, std::string(40, 'L')), 1);
  ASSERT_EQ(saveRecordPath(config.conf_file, std::string(10, 's')), 1);
  EXPECT_EQ(storedFolder(config.conf_file), std::string(10, 's'));
  EXPECT_EQ(fs::file_size(config.conf_file), 11u);
  fs::create_directory(config.conf_file + ".tmp");
  EXPECT_EQ(saveRecordPath(config.conf_file, std::string(20, 'n')), kConfigErrOpen);
  EXPECT_EQ(storedFolder(config.conf_file), std::string(10, 's'));
  // Without "Config Path": the message, nothing configured.
  ContainerConfig none;
  EXPECT_EQ(loadConfiguration(platform::SettingsStore(), "x", boxes, &none), 0);
  EXPECT_EQ(boxes.texts().back(), kConfigValue);
  EXPECT_TRUE(none.record_path.empty());

  for (const std::size_t length : {254u, 255u, 65534u, 65535u, 70000u}) {
    const std::string text(length, 'a');
    std::string back;
    const auto bytes = encodeArchivedString(text);
    EXPECT_EQ(decodeArchivedString(bytes, &back), static_cast<int>(bytes.size())) << length;
    EXPECT_EQ(back, text);
    EXPECT_EQ(decodeArchivedString({bytes.begin(), bytes.end() - 1}, &back), kConfigErrRead);
  }
  EXPECT_EQ(pageHost("http://ann:pw@10.1.2.3:8080/view.html"), "ann:pw@10.1.2.3:8080");
  EXPECT_FALSE(pageHost("HTTP://10.1.2.3/").has_value());
  EXPECT_FALSE(pageHost("https://10.1.2.3/").has_value());
}

}  // namespace
}  // namespace kv4r::container
