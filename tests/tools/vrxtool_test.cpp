// vrxtool end to end: each subcommand on real clips, the exported AVI read back by ffprobe and
// decoded by ffmpeg, and damaged clips found by verify.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "formats/avi_writer.h"
#include "formats/clip_reader.h"
#include "formats/frame_record.h"
#include "tests/formats/clip_fixture.h"
#include "tests/support/test_env.h"

// The process environment handed to posix_spawn below, so the spawned vrxtool sees the same
// variables as the test.
extern char** environ;

namespace kv4r::formats {
namespace {

using testing::Bytes;
using testing::ProgramResult;

constexpr std::int64_t kTen = 1083837600;  // 2004-05-06 10:00:00

// Runs the built vrxtool with `args` and collects the exit status, standard output and standard
// error that the tests read.
ProgramResult vrxtool(const std::vector<std::string>& args) {
  return testing::runProgram(testing::programPath("vrxtool"), args);
}

// vrxtool run under a limit of `bytes` a file, which it inherits (it ignores the signal that goes
// with the limit, which would otherwise kill it in the middle of a file).
ProgramResult vrxtoolWithFileLimit(const std::vector<std::string>& args, rlim_t bytes) {
  // The current limit is saved so the test process gets it back; the child inherits whatever limit
  // is in force when it starts.
  rlimit saved{};
  // If the limit cannot be read or set, an empty result comes back and vrxtool is not run.
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return {};
  rlimit limited = saved;
  limited.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return {};
  ProgramResult result = vrxtool(args);
  (void)setrlimit(RLIMIT_FSIZE, &saved);
  return result;
}

// Gives each test a fresh temporary folder with the clip path cam.vrx inside it; nothing is
// written there until makeClip or the test writes it.
class VrxtoolTest : public ::testing::Test {
 protected:
  // `count` records of 352 x 240, ten per second from `start` (10:00:00 unless given), cameras
  // alternating 1 and 2.
  std::vector<Bytes> makeClip(int count, std::int64_t start = kTen) {
    std::vector<Bytes> records;
    for (int i = 0; i < count; ++i) {
      // Record i lands at second i / 10 and hundredth (i % 10) * 10. Record 24 is therefore at
      // 10:00:02.40, which is why a 25-record clip ends at 2.40 s. The camera is 1 for even i and
      // 2 for odd i.
      records.push_back(testing::pictureRecord(start + i / 10, (i % 10) * 10, i % 5, 352, 240,
                                               static_cast<std::uint16_t>(1 + i % 2)));
    }
    // The clip file is overwritten with the records back to back. The same records are returned so
    // a test can find offsets by summing their sizes.
    testing::writeBytes(clip_, testing::concat(records));
    return records;
  }

  testing::TempDir dir_;
  std::filesystem::path clip_ = dir_ / "cam.vrx";
};

TEST_F(VrxtoolTest, EverySubcommandHasHelpAndBadUseFails) {
  // Each subcommand must print a usage text with status 0 on --help, and fail when it is given no
  // clip.
  for (const char* command : {"info", "index", "export", "extract", "verify", "repair"}) {
    const ProgramResult help = vrxtool({command, "--help"});
    EXPECT_EQ(help.exit_status, 0) << command;
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << command;
    EXPECT_NE(vrxtool({command}).exit_status, 0) << command;  // the clip is required
  }
  // No subcommand at all is refused, and so is an unknown one.
  EXPECT_NE(vrxtool({}).exit_status, 0);
  EXPECT_NE(vrxtool({"play", clip_.string()}).exit_status, 0);
  const ProgramResult missing = vrxtool({"info", (dir_ / "none.vrx").string()});
  // A clip that does not exist gives status 1, with the system's message for a missing file.
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("cannot open " + (dir_ / "none.vrx").string() + ": " +
                             std::strerror(ENOENT)),
            std::string::npos)
      << missing.err;
  // A folder is no clip, for any subcommand (it used to pass for an empty clip).
  std::filesystem::create_directory(dir_ / "folder.vrx");
  // The folder is tried with info, index and verify, and the library's open call is checked
  // directly as well.
  for (const char* command : {"info", "index", "verify"}) {
    const ProgramResult folder = vrxtool({command, (dir_ / "folder.vrx").string()});
    EXPECT_EQ(folder.exit_status, 1) << command;
    EXPECT_NE(folder.err.find("it is a folder"), std::string::npos) << command << folder.err;
  }
  // ClipFileOpen gives null for a folder and leaves errno at EISDIR.
  EXPECT_EQ(ClipFilePtr(ClipFileOpen((dir_ / "folder.vrx").string())), nullptr);
  EXPECT_EQ(errno, EISDIR);
  // Another kind of file is refused instead of being summarised as records of nonsense; verify
  // still walks it and reports it bad.
  const std::string text = (dir_ / "notes.vrx").string();
  // 3000 bytes of 'a' make a file that exists and is not empty, but does not start with a frame
  // record.
  testing::writeBytes(dir_ / "notes.vrx", Bytes(3000, 'a'));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", text},
                                               {"index", text},
                                               {"extract", text, (dir_ / "pics").string()},
                                               {"export", text, (dir_ / "notes.avi").string()}}) {
    const ProgramResult refused = vrxtool(args);
    EXPECT_EQ(refused.exit_status, 1) << args[0];
    // Nothing may reach standard output, so no summary or count is printed before the refusal.
    EXPECT_EQ(refused.out, "") << args[0];
    EXPECT_NE(refused.err.find("does not start with a frame record"), std::string::npos)
        << args[0] << refused.err;
  }
  // The refused export and index leave no AVI and no list behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "notes.avi"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "notes.lst"));
  EXPECT_EQ(vrxtool({"verify", text}).exit_status, 1);
  // An export onto the clip itself is refused before anything is written.
  makeClip(3);
  const std::string before = testing::readFile(clip_);
  // Status 2, because the clip is named as both input and output. The clip's bytes are compared
  // before and after to show nothing was written.
  const ProgramResult onto_clip = vrxtool({"export", clip_.string(), clip_.string()});
  EXPECT_EQ(onto_clip.exit_status, 2);
  EXPECT_NE(onto_clip.err.find("is the clip itself"), std::string::npos) << onto_clip.err;
  EXPECT_EQ(testing::readFile(clip_), before);
}

TEST_F(VrxtoolTest, InfoSummarisesTheClip) {
  // 25 records: the first at 10:00:00.00 and record 24 at 10:00:02.40, so the duration is 2.40 s.
  makeClip(25);
  const ProgramResult r = vrxtool({"info", clip_.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("records:  25\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cameras:  1, 2\n"), std::string::npos);
  EXPECT_NE(r.out.find("first:    2004-05-06 10:00:00.00\n"), std::string::npos);
  EXPECT_NE(r.out.find("last:     2004-05-06 10:00:02.40\n"), std::string::npos);
  EXPECT_NE(r.out.find("duration: 2.40 s\n"), std::string::npos);
  EXPECT_NE(r.out.find("picture:  352 x 240\n"), std::string::npos);
  // The byte count must match the clip's size on disk.
  EXPECT_NE(r.out.find("bytes:    " + std::to_string(std::filesystem::file_size(clip_))),
            std::string::npos);
}

TEST_F(VrxtoolTest, IndexWritesTheListBesideTheClip) {
  makeClip(12);
  const ProgramResult r = vrxtool({"index", clip_.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("12 records indexed"), std::string::npos);
  // The list holds 24 bytes per record, so 12 records make 288 bytes; it is named after the clip,
  // with .lst in place of .vrx.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "cam.lst"), 12u * 24);

  // An empty clip cannot be indexed: status 1 and no list.
  testing::writeBytes(dir_ / "empty.vrx", {});
  const ProgramResult empty = vrxtool({"index", (dir_ / "empty.vrx").string()});
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "empty.lst"));
}

TEST_F(VrxtoolTest, ExportedAviIsReadByFfprobeAndDecodesCleanly) {
  // The decoding checks need both programs at these fixed paths; without them the test is skipped
  // rather than failed.
  if (!std::filesystem::exists("/usr/bin/ffprobe") || !std::filesystem::exists("/usr/bin/ffmpeg")) {
    GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  }
  makeClip(30);
  const std::filesystem::path avi = dir_ / "out.avi";
  const ProgramResult r = vrxtool({"export", clip_.string(), avi.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The whole standard output of the export: 30 frames for 30 records.
  EXPECT_EQ(r.out, "Complete. 30/30 frames is recorded\n");

  // -count_frames makes ffprobe read the whole stream, so nb_read_frames counts the frames it
  // could read, while nb_frames comes from the file's headers.
  const ProgramResult probe = testing::runProgram(
      "/usr/bin/ffprobe",
      {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=codec_name,r_frame_rate,nb_frames,nb_read_frames,width,height", "-of",
       "default=noprint_wrappers=1", avi.string()});
  ASSERT_EQ(probe.exit_status, 0) << probe.err;
  // Any message from ffprobe fails the test, even though ffprobe exited with status 0.
  EXPECT_EQ(probe.err, "");
  for (const char* line :
       {"codec_name=mjpeg\n", "width=352\n", "height=240\n", "r_frame_rate=10000000/333667\n",
        "nb_frames=30\n", "nb_read_frames=30\n"}) {
    EXPECT_NE(probe.out.find(line), std::string::npos) << line << " in\n" << probe.out;
  }
  const ProgramResult decode = testing::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", avi.string(), "-f", "null", "-"});
  EXPECT_EQ(decode.exit_status, 0);
  EXPECT_EQ(decode.out + decode.err, "");
}

TEST_F(VrxtoolTest, ExportOfATimeRangeUsesTheLastRecordOfEachSecond) {
  makeClip(30);
  const std::filesystem::path avi = dir_ / "range.avi";
  // Each time picks the last record of its second: 10:00:01 is record 19 and 10:00:02 is record
  // 29, so 29 - 19 + 1 = 11 frames.
  ProgramResult r = vrxtool({"export", clip_.string(), avi.string(), "--start",
                             "2004-05-06 10:00:01", "--end", "2004-05-06 10:00:02"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Complete. 11/11 frames is recorded\n");  // records 19 to 29

  const std::string taken = "vrxtool export: " + avi.string() +
                            " exists already; give another name, or --force to replace it\n";
  const std::uintmax_t range_size = std::filesystem::file_size(avi);
  // Without --force, an existing output is refused with status 2, and the file's size is checked
  // to be unchanged.
  r = vrxtool({"export", clip_.string(), avi.string()});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, taken);
  EXPECT_EQ(std::filesystem::file_size(avi), range_size) << "an existing file is left alone";
  // With --force, the full 30-frame export replaces the 11-frame file, so the file grows.
  r = vrxtool({"export", clip_.string(), avi.string(), "--force"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Complete. 30/30 frames is recorded\n");
  EXPECT_GT(std::filesystem::file_size(avi), range_size);

  // Removed so that the next failures come from the times, not from the existing file.
  std::filesystem::remove(avi);
  // Start after end gives status 1, with a short message on standard output and one on standard
  // error that names the clip's first and last seconds.
  r = vrxtool({"export", clip_.string(), avi.string(), "--start", "2004-05-06 10:00:02", "--end",
               "2004-05-06 10:00:01"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Invalid start/end time\n");
  EXPECT_EQ(r.err,
            "vrxtool export: give times within the clip, from 2004-05-06 10:00:00 to 2004-05-06 "
            "10:00:02, with --start not after --end\n");
  // A time without a date is a usage error, and its message shows the expected form.
  r = vrxtool({"export", clip_.string(), avi.string(), "--start", "10:00:01"});
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("YYYY-MM-DD HH:MM:SS"), std::string::npos);
  // An output in a folder that does not exist gives status 1, and the message names that folder
  // and the system's reason.
  r = vrxtool({"export", clip_.string(), (dir_ / "no" / "x.avi").string()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "AVI file open error\nvrxtool export: cannot create " +
                       (dir_ / "no" / "x.avi").string() + ": its folder " + (dir_ / "no").string() +
                       ": " + std::strerror(ENOENT) + "\n");
}

TEST_F(VrxtoolTest, StampsAfter2038AreShownAndExportedAsStamped) {
  // A leap day in 2040 checks that stamps past 2038 are printed and matched as they were stamped.
  makeClip(25, stampSeconds(2040, 2, 29, 12, 0, 0));
  ProgramResult r = vrxtool({"info", clip_.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("first:    2040-02-29 12:00:00.00\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("last:     2040-02-29 12:00:02.40\n"), std::string::npos) << r.out;

  const std::filesystem::path avi = dir_ / "range.avi";
  // 12:00:01 is record 19, and 12:00:02 is the clip's last record, 24, because the 25 records end
  // at 12:00:02.40.
  r = vrxtool({"export", clip_.string(), avi.string(), "--start", "2040-02-29 12:00:01", "--end",
               "2040-02-29 12:00:02"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Complete. 6/6 frames is recorded\n");  // records 19 to 24
  r = vrxtool(
      {"export", clip_.string(), (dir_ / "none.avi").string(), "--start", "2040-02-29 12:00:03"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "vrxtool export: give times within the clip, from 2040-02-29 12:00:00 to 2040-02-29 "
            "12:00:02, with --start not after --end\n");
}

TEST_F(VrxtoolTest, ExportOfAnInterruptedRecordingKeepsItsWholeRecords) {
  const std::vector<Bytes> records = makeClip(30);
  const Bytes whole = testing::concat(records);
  // last_at is the offset of record 29, the record both cuts fall in.
  const std::size_t last_at = whole.size() - records.back().size();
  const std::filesystem::path avi = dir_ / "out.avi";
  // A file that only looks like an export's working file is none of the export's business.
  testing::writeBytes(dir_ / "out.avi.part", Bytes{'m', 'i', 'n', 'e'});
  const std::string warning = "vrxtool export: warning: the record at offset " +
                              std::to_string(last_at) +
                              " is cut short by the end of the clip and is left out\n";
  // The first cut ends 30 bytes into the last record; the second drops only its final byte. Both
  // must keep the 29 whole records, exit 0 and warn once with the cut record's offset.
  for (const std::size_t cut : {last_at + 30, whole.size() - 1}) {  // fixed part, body
    testing::writeBytes(clip_, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    // Removed each round so the second export is not refused for an existing file.
    std::filesystem::remove(avi);
    const ProgramResult r = vrxtool({"export", clip_.string(), avi.string()});
    EXPECT_EQ(r.exit_status, 0) << cut << ": " << r.err;
    EXPECT_EQ(r.out, "Complete. 29/29 frames is recorded\n") << cut;
    EXPECT_EQ(r.err, warning) << cut;
    EXPECT_TRUE(std::filesystem::exists(avi)) << cut;
  }
  EXPECT_EQ(testing::readBytes(dir_ / "out.avi.part"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.avi.1.part"));
}

TEST_F(VrxtoolTest, ExportOfAClipDamagedInTheMiddleKeepsTheFramesBeforeAndFails) {
  const std::vector<Bytes> records = makeClip(20);
  Bytes bytes = testing::concat(records);
  std::size_t damaged_at = 0;
  // damaged_at is the offset of record 10. Its length field becomes 0, so records 10 to 19 are
  // dropped and 10 frames are kept. The status is 1, unlike a clip that is only cut at its end.
  for (int i = 0; i < 10; ++i) damaged_at += records[static_cast<std::size_t>(i)].size();
  ASSERT_EQ(writeBe32(std::span(bytes).subspan(damaged_at), kOffRecordLength, 0), 1);
  testing::writeBytes(clip_, bytes);
  const std::filesystem::path avi = dir_ / "out.avi";
  const ProgramResult r = vrxtool({"export", clip_.string(), avi.string()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Complete. 10/10 frames is recorded\n");
  EXPECT_EQ(r.err, "vrxtool export: warning: the record at offset " + std::to_string(damaged_at) +
                       " claims fewer than 60 bytes; it and the records behind it are left out\n");
  const Bytes exported = testing::readBytes(avi);
  // Byte 48 is the low byte of the frame count that the file-size-limit test reads as four
  // little-endian bytes from 48; at least 52 bytes are required before it is read.
  ASSERT_GE(exported.size(), 52u);
  EXPECT_EQ(exported[48], 10);  // the frames before the damage are kept
}

// Bytes inside a clip that are no record: written between two records, or reached by a record
// whose length is one too large. Neither is an interrupted recording, and neither passes as a
// picture.
TEST_F(VrxtoolTest, BytesThatAreNoRecordAreDamageForExportExtractAndInfo) {
  const std::vector<Bytes> records = makeClip(6);
  // fourth_at is the offset just past record 2, where the damage starts in both cases.
  const std::size_t fourth_at = records[0].size() + records[1].size() + records[2].size();
  Bytes junk(200, 0);
  // 200 zero bytes whose length field says 200, so they claim to be a record of their own size
  // without being one.
  ASSERT_EQ(writeBe32(junk, kOffRecordLength, 200), 1);
  const Bytes between = testing::concat(
      {records[0], records[1], records[2], junk, records[3], records[4], records[5]});
  std::vector<Bytes> lying = records;
  // Record 2 claims one byte more than it holds, so reading goes on at fourth_at + 1, one byte
  // into record 3.
  ASSERT_EQ(writeBe32(lying[2], kOffRecordLength, static_cast<std::uint32_t>(lying[2].size() + 1)),
            1);
  const std::string between_at = std::to_string(fourth_at);
  const std::string lying_at = std::to_string(fourth_at + 1);

  struct Case {
    const char* what;
    Bytes bytes;
    std::string damaged_at;
    int pictures;  // extracted: every record that is one
  };
  // With junk between records, extract still writes all 6 pictures; with a lying length it writes
  // only the 3 before the damage. Export and info stop after 3 records in both cases.
  for (const Case& c : {Case{"between", between, between_at, 6},
                        Case{"lying length", testing::concat(lying), lying_at, 3}}) {
    testing::writeBytes(clip_, c.bytes);
    const std::filesystem::path avi = dir_ / "out.avi";
    std::filesystem::remove(avi);
    ProgramResult r = vrxtool({"export", clip_.string(), avi.string()});
    EXPECT_EQ(r.exit_status, 1) << c.what;
    EXPECT_EQ(r.out, "Complete. 3/3 frames is recorded\n") << c.what;
    EXPECT_EQ(r.err, "vrxtool export: warning: the bytes at offset " + c.damaged_at +
                         " are not a frame record; the clip is damaged there, and the records "
                         "behind it are left out\n")
        << c.what;

    const std::filesystem::path pics = dir_ / "pics";
    std::filesystem::remove_all(pics);
    r = vrxtool({"extract", clip_.string(), pics.string()});
    EXPECT_EQ(r.exit_status, 1) << c.what;
    EXPECT_EQ(r.err, "vrxtool extract: the clip is damaged at offset " + c.damaged_at +
                         ": the bytes there are not a frame record and are left out\n")
        << c.what;
    EXPECT_EQ(r.out, std::to_string(c.pictures) + " pictures written to " + pics.string() + "\n")
        << c.what;
    int pictures = 0;
    // Every file in the folder is counted, and each must start with the JPEG start-of-image bytes
    // FF D8.
    for (const auto& entry : std::filesystem::directory_iterator(pics)) {
      const Bytes picture = testing::readBytes(entry.path());
      ASSERT_GE(picture.size(), 2u) << entry.path();
      EXPECT_TRUE(picture[0] == 0xFF && picture[1] == 0xD8) << entry.path();
      ++pictures;
    }
    EXPECT_EQ(pictures, c.pictures) << c.what;

    // Info still exits 0 when the middle is damaged. It reports 3 records ending with record 2 at
    // 10:00:00.20, and warns that the clip is read as ending at the damage.
    r = vrxtool({"info", clip_.string()});
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_NE(r.out.find("records:  3\n"), std::string::npos) << c.what << r.out;
    EXPECT_NE(r.out.find("last:     2004-05-06 10:00:00.20\n"), std::string::npos)
        << c.what << r.out;
    EXPECT_EQ(r.err, "vrxtool info: warning: the bytes at offset " + c.damaged_at +
                         " are not a frame record; the clip is damaged there and is read as "
                         "ending there\n")
        << c.what;
  }
}

TEST_F(VrxtoolTest, ExportRefusesAFolderForItsOutput) {
  makeClip(3);
  const std::filesystem::path folder = dir_ / "out.avi";
  std::filesystem::create_directory(folder);
  // The folder is refused the same way with and without --force, and neither run creates a working
  // file.
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"export", clip_.string(), folder.string()};
    if (force) args.push_back("--force");
    const ProgramResult r = vrxtool(args);
    EXPECT_EQ(r.exit_status, 1) << force;
    EXPECT_EQ(r.out, "") << force;
    EXPECT_EQ(r.err, "vrxtool export: " + folder.string() +
                         " is a folder; give the name of the AVI file to write\n")
        << force;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.avi.part"));
  }
}

TEST_F(VrxtoolTest, AnInterruptedExportLeavesNoPartialFileAndKeepsTheFileItWasToReplace) {
  // A long clip, so that the export is still writing when the signal comes.
  const std::vector<Bytes> ten = makeClip(10);
  std::vector<Bytes> many;
  // Ten records copied 300 times make 3000 records, so the export runs long enough to be
  // interrupted while it writes.
  for (int i = 0; i < 300; ++i) many.insert(many.end(), ten.begin(), ten.end());
  testing::writeBytes(clip_, testing::concat(many));
  const std::filesystem::path avi = dir_ / "out.avi";
  const std::filesystem::path working = dir_ / "out.avi.part";
  const Bytes earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  // A file already at the output name. --force lets the export replace it, but an interrupted
  // export must leave it as it was.
  testing::writeBytes(avi, earlier);

  const std::string program = testing::programPath("vrxtool").string();
  const std::string log = (dir_ / "log").string();
  std::vector<std::string> args = {program, "export", clip_.string(), avi.string(), "--force"};
  std::vector<char*> argv;
  // argv points into the strings in args, which must stay alive until posix_spawn returns; the
  // list ends with a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in order in the child: the log is opened as descriptor 1, then 2 is made
  // a copy of 1, so both streams go to the one file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool exited = false;
  std::error_code error;
  // Polls until the child has exited or the working file is past 1,000,000 bytes. The error_code
  // overloads keep the check from throwing when the file does not exist yet or has just gone.
  while (!(exited = waitpid(pid, &status, WNOHANG) == pid) &&
         !(std::filesystem::exists(working, error) &&
           std::filesystem::file_size(working, error) > 1000000)) {
    std::this_thread::yield();
  }
  if (!exited) {
    // SIGINT, then a blocking wait to reap the child; the export may still have finished before
    // the signal arrives.
    kill(pid, SIGINT);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  // Death by the signal must leave the earlier file untouched, and a normal exit must be a
  // complete 3000-frame export. In both cases no working file may remain.
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(testing::readBytes(avi), earlier);
  } else {  // the export was quicker than the signal: then it is complete
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::readFile(log), "Complete. 3000/3000 frames is recorded\n");
  }
  EXPECT_FALSE(std::filesystem::exists(working));
}

TEST_F(VrxtoolTest, AnExportThatOutgrowsAFileSizeLimitKeepsTheFramesThatFit) {
  makeClip(30);
  const std::filesystem::path avi = dir_ / "out.avi";
  // A 100000-byte limit lets some of the 30 frames be written before a write fails.
  const ProgramResult r = vrxtoolWithFileLimit({"export", clip_.string(), avi.string()}, 100000);
  EXPECT_EQ(r.exit_status, 1);
  const Bytes written = testing::readBytes(avi);
  ASSERT_GT(written.size(), 56u);
  // The frame count is read as four little-endian bytes from offset 48 of the kept file. It must
  // be between 1 and 29 and match the number named on standard error.
  const std::uint32_t frames = written[48] | written[49] << 8 | written[50] << 16 |
                               static_cast<std::uint32_t>(written[51]) << 24;
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, 30u);
  EXPECT_EQ(r.err, "AVI file write error\nvrxtool export: " + avi.string() + " holds the first " +
                       std::to_string(frames) + " of the 30 frames\n");
  // The kept frames stay under the final name, and no working file remains.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.avi.part"));
}

TEST_F(VrxtoolTest, ExtractWritesEachRecordAsAPicture) {
  const std::vector<Bytes> records = makeClip(3);
  ProgramResult r = vrxtool({"extract", clip_.string(), (dir_ / "pics").string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Pictures are named by a six-digit record index and the record's date and time to the
  // hundredth; each file's bytes equal the whole record.
  EXPECT_EQ(testing::readBytes(dir_ / "pics" / "000000_2004-05-06_10-00-00.00.jpg"), records[0]);
  EXPECT_EQ(testing::readBytes(dir_ / "pics" / "000002_2004-05-06_10-00-00.20.jpg"), records[2]);

  // An interrupted recording: the whole records are extracted, the cut one is named.
  const Bytes whole = testing::concat(records);
  const std::size_t last_at = whole.size() - records.back().size();
  // As with export, both cuts of record 2 leave 2 pictures, status 0 and a warning naming record
  // 2's offset.
  for (const std::size_t cut : {last_at + 30, whole.size() - 1}) {  // fixed part, body
    testing::writeBytes(clip_, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    const std::filesystem::path pics = dir_ / ("cut" + std::to_string(cut));
    r = vrxtool({"extract", clip_.string(), pics.string()});
    EXPECT_EQ(r.exit_status, 0) << cut << ": " << r.err;
    EXPECT_EQ(r.err, "vrxtool extract: warning: the record at offset " + std::to_string(last_at) +
                         " is cut short by the end of the clip and is left out\n");
    EXPECT_EQ(r.out, "2 pictures written to " + pics.string() + "\n");
  }
  // Bytes behind the last record that do not start like one are no record cut short.
  testing::writeBytes(clip_, testing::concat({whole, Bytes(30, 0)}));
  const std::filesystem::path tail = dir_ / "tail";
  r = vrxtool({"extract", clip_.string(), tail.string()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "vrxtool extract: the clip is damaged at offset " +
                       std::to_string(whole.size()) +
                       ": the bytes there are not a frame record and are left out\n");
  EXPECT_EQ(r.out, "3 pictures written to " + tail.string() + "\n");
}

TEST_F(VrxtoolTest, ExtractThatCannotWriteAPictureLeavesNoPartOfIt) {
  makeClip(3);
  const std::filesystem::path pics = dir_ / "pics";
  // Every picture is larger than 4096 bytes.
  const ProgramResult r = vrxtoolWithFileLimit({"extract", clip_.string(), pics.string()}, 4096);
  EXPECT_EQ(r.exit_status, 1);
  const std::filesystem::path first = pics / "000000_2004-05-06_10-00-00.00.jpg";
  // The message names the first picture, the first file to pass the limit, and the folder must end
  // up empty, with no cut file left in it.
  EXPECT_EQ(r.err, "vrxtool extract: cannot write " + first.string() + "\n");
  EXPECT_TRUE(std::filesystem::is_empty(pics)) << "a cut picture is left under its name";
}

TEST_F(VrxtoolTest, VerifyFindsTheFirstDamagedRecord) {
  std::vector<Bytes> records = makeClip(5);
  ProgramResult r = vrxtool({"verify", clip_.string()});
  // An undamaged 5-record clip gives status 0 and exactly this summary.
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "5 records checked, 0 bad\n");

  // third_at is the offset of record 2, the record every damage below changes.
  const std::string third_at = std::to_string(records[0].size() + records[1].size());
  // `only_one`: the records behind the damaged one are whole and must not be counted bad.
  struct Damage {
    const char* what;
    bool only_one;
    std::function<void(std::vector<Bytes>&)> apply;
  };
  const Damage damages[] = {
      {"coding bits", true, [](std::vector<Bytes>& rs) { rs[2][kOffCodingFlags + 1] = 1; }},
      {"scan data", true,
       [](std::vector<Bytes>& rs) {
         Bytes& r2 = rs[2];
         // Overwrites the scan data from byte 700 up to, but not including, the last two bytes, so
         // the record's end is left as it was.
         for (std::size_t i = 700; i < r2.size() - 2; ++i) r2[i] = 0xFF;  // no valid code words
       }},
      {"end marker", true, [](std::vector<Bytes>& rs) { rs[2].back() = 0; }},
      {"unknown marker", true,
       [](std::vector<Bytes>& rs) {
         Bytes& r2 = rs[2];
         // Searches from past the fixed part for the first FF DB pair and changes only its second
         // byte.
         for (std::size_t i = kRecordFixedSize; i + 1 < r2.size(); ++i) {
           if (r2[i] == 0xFF && r2[i + 1] == 0xDB) {  // the first quantisation table's marker
             r2[i + 1] = 0x91;
             break;
           }
         }
       }},
      {"lying length", false,
       [](std::vector<Bytes>& rs) {
         (void)writeBe32(rs[2], kOffRecordLength, static_cast<std::uint32_t>(rs[2].size() + 10));
       }},
  };
  for (const Damage& damage : damages) {
    // Each damage starts from a fresh copy of the five good records.
    std::vector<Bytes> damaged = records;
    damage.apply(damaged);
    testing::writeBytes(clip_, testing::concat(damaged));
    r = vrxtool({"verify", clip_.string()});
    EXPECT_EQ(r.exit_status, 1) << damage.what;
    // Record numbers count from 0, so record 2 is the third record.
    EXPECT_NE(r.out.find("first bad record: 2 at offset " + third_at), std::string::npos)
        << damage.what << ":\n"
        << r.out;
    if (damage.only_one) {
      // A find result of 0 requires the summary to be the very start of the output.
      EXPECT_EQ(r.out.find("5 records checked, 1 bad\n"), 0u) << damage.what << ":\n" << r.out;
    }
  }

  // Cut inside the fourth record's header.
  Bytes cut = testing::concat(records);
  const std::size_t fourth_at = records[0].size() + records[1].size() + records[2].size();
  // Keeps 30 bytes of record 3; verify must name that record, numbered 3, at fourth_at, with
  // status 1.
  cut.resize(fourth_at + 30);
  testing::writeBytes(clip_, cut);
  r = vrxtool({"verify", clip_.string()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("first bad record: 3 at offset " + std::to_string(fourth_at)),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace kv4r::formats

namespace kv4r::formats {
namespace {

// What a crash leaves: a clip working file whose last record is cut short, and an AVI working file
// with its placeholder headers and a last chunk cut short. Both get their final names and keep
// their whole pictures; a final name that exists is left alone.
TEST(VrxtoolRepair, WorkingFilesOfACrashGetTheirNamesAndTheirWholePictures) {
  testing::TempDir dir;
  std::vector<Bytes> records;
  // Four 176 x 112 records at hundredths 0, 10, 20 and 30. The clip working file loses the back
  // half of record 3, so repair keeps 3 records.
  for (int i = 0; i < 4; ++i) records.push_back(testing::pictureRecord(kTen, i * 10, i, 176, 112));
  Bytes clip = testing::concat(records);
  clip.resize(clip.size() - records.back().size() / 2);
  testing::writeBytes(dir / "cam1.tmp", clip);

  // An AVI working file with 3 frames, closed without finishing. 100 bytes are then cut from its
  // end, and repair keeps 2 frames.
  AviWriter* writer = AviWriterCreate((dir / "cam1.avi.tmp").string(), 0, 0);
  ASSERT_NE(writer, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_GT(AviWriterAddFrame(writer, records[i]), 0);
  (void)AviWriterClose(writer);  // no finish: the process died
  std::filesystem::resize_file(dir / "cam1.avi.tmp",
                               std::filesystem::file_size(dir / "cam1.avi.tmp") - 100);

  testing::writeBytes(dir / "cam2.tmp", testing::concat({records[0]}));
  // cam2's final name already holds 3 bytes, so cam2.tmp must stay and cam2.vrx keep its size;
  // cam3.tmp.1 must become cam3.1.vrx.
  testing::writeBytes(dir / "cam2.vrx", {1, 2, 3});
  testing::writeBytes(dir / "cam3.tmp.1", testing::concat({records[0]}));  // set aside

  // All four files are repaired in one run; one refused name makes the status 1, while the other
  // files are still repaired.
  const ProgramResult r =
      vrxtool({"repair", (dir / "cam1.tmp").string(), (dir / "cam1.avi.tmp").string(),
               (dir / "cam2.tmp").string(), (dir / "cam3.tmp.1").string()});
  EXPECT_EQ(r.exit_status, 1) << "cam2.vrx exists";
  EXPECT_NE(r.out.find("3 records kept"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 frames kept"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("cam2.vrx exists already"), std::string::npos) << r.err;
  // The repaired clip passes verify, the repaired AVI reports 2 frames, and both of cam1's working
  // files are gone.
  EXPECT_EQ(vrxtool({"verify", (dir / "cam1.vrx").string()}).exit_status, 0);
  EXPECT_EQ(AviFileFrames((dir / "cam1.avi").string()), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "cam1.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "cam1.avi.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "cam2.tmp"));
  EXPECT_EQ(std::filesystem::file_size(dir / "cam2.vrx"), 3u);
  EXPECT_TRUE(std::filesystem::exists(dir / "cam3.1.vrx"));
}

}  // namespace
}  // namespace kv4r::formats
