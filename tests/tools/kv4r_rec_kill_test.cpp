// kv4r_rec killed with SIGKILL while it records: vrxtool repair turns the working files into a clip
// that holds every record written whole before the kill and an AVI file whose headers state the
// frames ffprobe reads. Two moments: as the first AVI chunk lands and later, with the files well
// under way; and an AVI working file whose headers were never written. scripts/crashtest runs the
// same check at many moments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "tests/support/sim_server.h"
#include "tests/support/test_env.h"

namespace kv4r::viewer {
namespace {

namespace fs = std::filesystem;
using kv4r::testing::programPath;
using kv4r::testing::readFile;
using kv4r::testing::runProgram;
using kv4r::testing::spawnProgram;
using kv4r::testing::TempDir;
using kv4r::testing::writeFile;

std::uint32_t be32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<unsigned char>(b[at + 1]) << 16 | static_cast<unsigned char>(b[at + 2]) << 8 |
         static_cast<unsigned char>(b[at + 3]);
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Records written whole into a clip working file: walked by their record_length, as the format
// describes, without the suite's reader.
int wholeRecords(const std::string& bytes) {
  int count = 0;
  std::size_t at = 0;
  while (at + 60 <= bytes.size()) {
    const std::uint32_t length = be32(bytes, at + 48);
    if (length < 60 || at + length > bytes.size()) break;
    at += length;
    ++count;
  }
  return count;
}

// Complete "00db" chunks behind the 224 header bytes of an AVI working file.
int wholeChunks(const std::string& bytes) {
  int count = 0;
  std::size_t at = 224;
  while (at + 8 <= bytes.size() && bytes.compare(at, 4, "00db") == 0) {
    const std::uint32_t size = le32(bytes, at + 4);
    if (at + 8 + size > bytes.size()) break;
    at += 8 + size + (size & 1);
    ++count;
  }
  return count;
}

// "stated read" frame counts of an AVI as ffprobe gives them.
std::string aviCounts(const fs::path& path) {
  const auto probe =
      runProgram("/usr/bin/ffprobe",
                 {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=nb_frames,nb_read_frames", "-of", "csv=p=0:s=x", path.string()});
  return probe.err.empty() ? probe.out : "ffprobe: " + probe.err;
}

std::uintmax_t sizeOf(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

TEST(Kv4rRecKill, RepairKeepsEveryWholeRecordAndFrame) {
  const sim::SimulatorPtr simulator =
      kv4r::testing::startTestSim(kv4r::testing::cameraScenario(4, 25));
  ASSERT_TRUE(simulator);
  const std::string url = kv4r::testing::simAddress(simulator);

  // Kill as soon as the AVI working file holds its first chunk, then once the clip has passed
  // 150 KB.
  const std::vector<std::function<bool(const fs::path&)>> moments = {
      [](const fs::path& dir) { return wholeChunks(readFile(dir / "cam1.avi.tmp")) > 0; },
      [](const fs::path& dir) { return sizeOf(dir / "cam1.tmp") > 150000; }};
  for (std::size_t moment = 0; moment < moments.size(); ++moment) {
    SCOPED_TRACE(moment);
    TempDir dir;
    const pid_t pid = spawnProgram(programPath("kv4r_rec"),
                                   {url, "--cameras", "1,2", "--vrx", (dir / "cam%c.vrx").string(),
                                    "--avi", (dir / "cam%c.avi").string(), "--seconds", "60"},
                                   nullptr);
    ASSERT_GT(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!moments[moment](dir.path()) && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    std::vector<std::string> leftovers;
    std::vector<int> records, chunks;
    for (int camera : {1, 2}) {
      const std::string stem = (dir / ("cam" + std::to_string(camera))).string();
      leftovers.push_back(stem + ".tmp");
      leftovers.push_back(stem + ".avi.tmp");
      records.push_back(wholeRecords(readFile(stem + ".tmp")));
      chunks.push_back(wholeChunks(readFile(stem + ".avi.tmp")));
    }
    ASSERT_GT(chunks[0], 0);
    const auto repair = runProgram(programPath("vrxtool"), [&] {
      std::vector<std::string> args = {"repair"};
      for (const std::string& path : leftovers) {
        if (fs::exists(path)) args.push_back(path);
      }
      return args;
    }());
    for (int camera : {1, 2}) {
      const std::string stem = (dir / ("cam" + std::to_string(camera))).string();
      if (records[camera - 1] > 0) {
        const auto info = runProgram(programPath("vrxtool"), {"info", stem + ".vrx"});
        const std::size_t at = info.out.find("records:");
        EXPECT_EQ(at == std::string::npos ? -1 : std::atoi(info.out.c_str() + at + 8),
                  records[camera - 1])
            << info.out << info.err << repair.out << repair.err;
        const auto verify = runProgram(programPath("vrxtool"), {"verify", stem + ".vrx"});
        EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;
      }
      if (chunks[camera - 1] > 0) {
        const std::string n = std::to_string(chunks[camera - 1]);
        EXPECT_EQ(aviCounts(stem + ".avi"), n + "x" + n + "\n") << repair.out << repair.err;
      }
      EXPECT_FALSE(fs::exists(stem + ".tmp") && records[camera - 1] > 0);
      EXPECT_FALSE(fs::exists(stem + ".avi.tmp") && chunks[camera - 1] > 0);
    }
    // A kill between an AVI's first chunk and its first headers leaves zeros where they go.
    const std::string clip = readFile(dir / "cam1.vrx");
    const std::string payload = clip.substr(0, be32(clip, 48)) + "\xff\xff";
    std::string size(4, '\0');
    for (int i = 0; i < 4; ++i) size[i] = static_cast<char>(payload.size() >> (8 * i));
    writeFile(dir / "cam9.avi.tmp", std::string(224, '\0') + "00db" + size + payload +
                                        std::string(payload.size() & 1, '\0'));
    const auto repair_zeros =
        runProgram(programPath("vrxtool"), {"repair", (dir / "cam9.avi.tmp").string()});
    EXPECT_EQ(aviCounts(dir / "cam9.avi"), "1x1\n") << repair_zeros.err;
  }
}

}  // namespace
}  // namespace kv4r::viewer
