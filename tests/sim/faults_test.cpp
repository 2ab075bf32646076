// Every fault a scenario can ask for does what it says, and only where it is asked for. Damaged
// pictures fail the whole-picture check; stray bytes between segments do not.
#include <gtest/gtest.h>

#include <chrono>

#include "formats/frame_record.h"
#include "formats/jpeg_check.h"
#include "stream/socket_io.h"
#include "tests/sim/sim_test_support.h"

namespace kv4r::simtest {
namespace {

// Builds a scenario of 176x144 pictures (one camera unless told otherwise), lays the given faults
// over it and starts the simulator. A start failure is only recorded with EXPECT and a null server
// is returned, so each caller's ASSERT_TRUE stops the test.
sim::SimulatorPtr startWith(const sim::FaultScenario& faults, int cameras = 1) {
  sim::SimOptions o;
  o.scenario = testScenario(cameras, 176, 144, 0, 100);
  o.scenario.faults = faults;
  std::string error;
  auto server = startSim(o, &error);
  EXPECT_TRUE(server) << error;
  return server;
}

TEST(Faults, CloseAfterFramesEndsTheStreamBetweenOrInsideRecords) {
  // Runs once for each closing style. Both passes need the same three whole parts first, then
  // either a clean end (readPart gives 0) or a cut inside the fourth record (readPart gives -1).
  for (const bool mid_record : {false, true}) {
    SCOPED_TRACE(mid_record ? "inside a record" : "between records");
    sim::FaultScenario f;
    f.close_after_frames = 3;
    f.close_mid_record = mid_record;
    auto server = startWith(f);
    ASSERT_TRUE(server);
    StreamClient client;
    ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(1, "1")), 1);
    Part part;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(client.readPart(&part), 1);
    if (mid_record) {
      EXPECT_EQ(client.readPart(&part), -1);
      EXPECT_GT(client.partial.size(), 62u + 60u);  // a part header and some of the record
      // rfind at position 0 means the leftover bytes begin with the fourth part's boundary, so the
      // cut fell inside that part and not before it.
      EXPECT_EQ(client.partial.rfind("--myboundary", 0), 0u);
    } else {
      EXPECT_EQ(client.readPart(&part), 0);
    }
  }
}

TEST(Faults, OnlyTheNamedStreamRequestIsDamaged) {
  sim::FaultScenario f;
  f.close_after_frames = 2;
  // Only the second stream request is damaged. Streams one and three must read five whole parts,
  // past the point where stream two ends after two.
  f.only_stream = 2;
  auto server = startWith(f);
  ASSERT_TRUE(server);
  const int port = sim::simPort(server.get());
  Part part;
  StreamClient first;
  ASSERT_EQ(first.open(port, streamPath(1, "1")), 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(first.readPart(&part), 1);
  StreamClient second;
  ASSERT_EQ(second.open(port, streamPath(2, "1")), 1);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(second.readPart(&part), 1);
  EXPECT_EQ(second.readPart(&part), 0);
  StreamClient third;
  ASSERT_EQ(third.open(port, streamPath(3, "1")), 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(third.readPart(&part), 1);
}

TEST(Faults, StallHoldsTheStreamOnce) {
  sim::FaultScenario f;
  f.stall_after_frames = 2;
  f.stall_ms = 700;
  auto server = startWith(f);
  ASSERT_TRUE(server);
  StreamClient client;
  ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(1, "1")), 1);
  // The gaps as the server stamped the parts: one of 700 ms after the second part, then 10 ms.
  std::vector<std::int64_t> sent;
  for (int i = 0; i < 8; ++i) {
    Part part;
    ASSERT_EQ(client.readPart(&part), 1);
    sent.push_back(sentMs(part.record));
  }
  // The 10 ms slack below the 700 ms stall allows for rounding in the stamps. Five later gaps
  // staying under 600 ms together show the stall did not repeat.
  EXPECT_GE(sent[2] - sent[1], 690);
  EXPECT_LT(sent[7] - sent[2], 600);
}

TEST(Faults, SplitBoundaryAndSmallPiecesKeepTheBytesIntact) {
  for (const bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "random pieces" : "split first boundary");
    sim::FaultScenario f;
    f.split_first_boundary = !pieces;
    // Each pass turns on one way of cutting the bytes. With two cameras and six parts, every
    // header and record must still read whole once the pieces are joined again.
    f.random_pieces = pieces;
    f.piece_max_bytes = 700;
    auto server = startWith(f, 2);
    ASSERT_TRUE(server);
    StreamClient client;
    ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(1, "1,2")), 1);
    for (int i = 0; i < 6; ++i) {
      Part part;
      ASSERT_EQ(client.readPart(&part), 1);
      // Only the prefix up to "0x" is compared, because the daemon id digits after it are not
      // fixed.
      EXPECT_EQ(part.part_header.rfind("--myboundary\r\nContent-type:image/jpeg\r\nDaemonId:0x", 0),
                0u);
      EXPECT_EQ(formats::checkFrameRecord(part.record), 1);
    }
  }
}

TEST(Faults, FirstBoundaryArrivesInTwoPieces) {
  sim::FaultScenario f;
  f.split_first_boundary = true;
  f.split_pause_ms = 400;
  auto server = startWith(f);
  ASSERT_TRUE(server);
  StreamClient client;
  ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(1, "1")), 1);
  char first[64];
  // The first receive returns only what the server wrote before its 400 ms pause, so it must be
  // exactly six bytes of the boundary. The other six follow after the pause.
  const int n = stream::sockRecv(client.fd, first, sizeof first, 0, 5);
  // max(n, 0) keeps a failed receive's negative count from sizing the string; the string is then
  // empty and the check fails.
  EXPECT_EQ(std::string(first, static_cast<std::size_t>(std::max(n, 0))), "--mybo");
  char rest[6];
  ASSERT_EQ(stream::sockRecvN(client.fd, rest, sizeof rest, 0, 5), 6);
  EXPECT_EQ(std::string(rest, 6), "undary");
}

TEST(Faults, PageWithoutBoundary) {
  sim::FaultScenario f;
  f.page_without_boundary = true;
  auto server = startWith(f);
  ASSERT_TRUE(server);
  StreamClient client;
  ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(1, "1")), 1);
  const std::string page = client.header + client.readRest();
  // The page must be neither a multipart stream nor an authorization refusal, only an HTML page.
  EXPECT_EQ(page.find("--myboundary"), std::string::npos);
  EXPECT_EQ(page.find("Unauthorized"), std::string::npos);
  EXPECT_NE(page.find("<html>"), std::string::npos);
}

TEST(Faults, DamagedPicturesFailTheWholePictureCheck) {
  sim::FaultScenario f;
  f.no_end_marker_every = 3;
  f.cut_scan_every = 4;
  auto server = startWith(f);
  ASSERT_TRUE(server);
  StreamClient client;
  ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(1, "1")), 1);
  Part part;
  for (int number = 1; number <= 8; ++number) {
    ASSERT_EQ(client.readPart(&part), 1);  // record lengths still match the parts
    std::string why;
    // A missing end marker on every third picture and a cut scan on every fourth make pictures 3,
    // 4, 6 and 8 of the first eight damaged. The other four must pass.
    const bool damaged = number % 3 == 0 || number % 4 == 0;
    EXPECT_EQ(formats::checkJpegWhole(part.record, &why), damaged ? 0 : 1) << number;
    // why must be filled exactly when the check fails, and left empty for a good picture.
    EXPECT_EQ(why.empty(), !damaged) << number << ": " << why;
    if (number != 1) continue;
    // Stray bytes in front of the second marker: decoders skip them with a warning.
    std::vector<std::uint8_t> stray = part.record;
    // Bytes 4 and 5 are read as a big-endian segment length that counts its own two bytes, so the
    // second marker sits at 4 plus that length; with 0x00 0x10 there, it is at byte 20.
    const std::size_t second = 4 + ((std::size_t{stray[4]} << 8) | stray[5]);
    stray.insert(stray.begin() + static_cast<std::ptrdiff_t>(second), {0x00, 0x11, 0x22});
    EXPECT_EQ(formats::checkJpegWhole(stray, nullptr), 1);
  }
}

}  // namespace
}  // namespace kv4r::simtest
