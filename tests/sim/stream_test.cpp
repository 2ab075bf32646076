// The frame stream: part headers, cameras and their control requests, coded cameras, other picture
// sources, the MJPEG view, and many clients at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "formats/frame_record.h"
#include "formats/record_builder.h"
#include "sim/coded_record.h"
#include "sim/jpeg_coder.h"
#include "sim/sim_codes.h"
#include "stream/frame_pools.h"
#include "stream/frame_receiver.h"
#include "stream/http_request.h"
#include "stream/socket_io.h"
#include "tests/sim/rebuild_reference.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/sample_jpeg.h"
#include "tests/support/test_env.h"

namespace kv4r::simtest {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the simulator with default options around the given scenario. A failure is recorded with
// its error text and a null server is returned, so callers ASSERT on it.
sim::SimulatorPtr start(sim::Scenario scenario) {
  sim::SimOptions o;
  o.scenario = std::move(scenario);
  std::string error;
  auto server = startSim(o, &error);
  EXPECT_TRUE(server) << error;
  return server;
}

// Renders the first 58 bytes of a part header: 14 for the boundary line, 25 for the content-type
// line, and 11 for "DaemonId:0x" plus eight hex digits, which is 19. Id 0x1234 ends it in
// "0x00001234".
std::string expectedPartHeader(std::uint32_t daemon_id) {
  char text[80];
  std::snprintf(text, sizeof text, "--myboundary\r\nContent-type:image/jpeg\r\nDaemonId:0x%08x",
                daemon_id);
  return text;
}

TEST(Stream, PartHeadersCarryTheDaemonIdAndEachRecordIsWhole) {
  auto server = start(testScenario(2));
  ASSERT_TRUE(server);
  StreamClient client;
  ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(0x00001234, "1,2")), 1);
  EXPECT_EQ(client.header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(client.header.find("multipart/x-mixed-replace;boundary=myboundary"), std::string::npos);
  // The response header must not carry the first boundary; that boundary opens the first part.
  EXPECT_EQ(client.header.find("--myboundary"), std::string::npos);
  std::set<int> cameras;
  std::uint32_t daemon_id = 0;
  for (int i = 0; i < 10; ++i) {
    Part part;
    ASSERT_EQ(client.readPart(&part), 1) << i;
    // The id is taken from the first part and every later header is compared with it, so all parts
    // of one stream carry the same id.
    if (i == 0) daemon_id = part.daemon_id;
    // 62 bytes are the 58 rendered by expectedPartHeader plus the four bytes "\r\n\r\n" of the
    // blank line.
    ASSERT_EQ(part.part_header.size(), 62u);
    EXPECT_EQ(part.part_header.substr(0, 58), expectedPartHeader(daemon_id));
    EXPECT_EQ(part.part_header.substr(58), "\r\n\r\n");
    EXPECT_EQ(formats::checkFrameRecord(part.record), 1);
    formats::FrameHeader h;
    ASSERT_EQ(formats::parseFrameHeader(part.record, &h), 1);
    EXPECT_GE(h.year, 2020);
    EXPECT_LE(h.hundredths, 99);
    cameras.insert(part.camera);
  }
  EXPECT_GT(daemon_id, 0u);
  EXPECT_LE(daemon_id, 0x7FFFFFFFu);  // the client sends it back with %d
  EXPECT_EQ(cameras, (std::set<int>{1, 2}));
}

TEST(Stream, SendLogNamesEachPartByCameraAndStampInSendingOrder) {
  const std::string path = ::testing::TempDir() + "kv4r_send_log_test.txt";
  // Removes a log left by an earlier run, so only this run's lines are read back.
  std::remove(path.c_str());
  sim::SimOptions o;
  o.scenario = testScenario(2);
  o.send_log_path = path;
  std::string error;
  auto server = startSim(o, &error);
  ASSERT_TRUE(server) << error;
  StreamClient client;
  ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(0x00001234, "1,2")), 1);
  std::vector<std::string> received;
  for (int i = 0; i < 6; ++i) {
    Part part;
    ASSERT_EQ(client.readPart(&part), 1) << i;
    std::string key = std::to_string(part.camera) + " ";
    // The key is the camera number, a space and the eight stamp bytes in lower-case hex, the same
    // form as the "send camera stamp ns" lines read below.
    for (std::size_t b = sim::kStampOffset; b < sim::kStampOffset + 8; ++b) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", part.record[b]);
      key += hex;
    }
    received.push_back(key);
  }
  client.close();
  server.reset();  // the log is complete once the server has stopped

  std::ifstream in(path);
  long long last_ns = 0;
  // The log's first lines must name the received parts in the same order, with nanosecond times
  // that never go back.
  for (const std::string& key : received) {
    std::string word, camera, stamp;
    long long ns = 0;
    ASSERT_TRUE(in >> word >> camera >> stamp >> ns);
    EXPECT_EQ(word, "send");
    EXPECT_EQ(camera + " " + stamp, key);
    EXPECT_GE(ns, last_ns);
    last_ns = ns;
  }
  std::remove(path.c_str());
}

TEST(Stream, EachCameraKeepsItsOwnFrameRate) {
  sim::Scenario s = testScenario(2);
  s.cameras[0].fps = 100;
  s.cameras[1].fps = 10;
  auto server = start(s);
  ASSERT_TRUE(server);
  StreamClient client;
  ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(1, "1,2")), 1);
  // Indexed by camera number, so slot 0 stays unused.
  int count[3] = {};
  for (int i = 0; i < 66; ++i) {
    Part part;
    ASSERT_EQ(client.readPart(&part), 1);
    ++count[part.camera];
  }
  // Ten to one in theory; a loaded machine may lose some of the fast camera's frames.
  EXPECT_GE(count[1], 3 * count[2]);
  EXPECT_GE(count[2], 2);
}

TEST(Stream, AddRemoveAndSetChangeTheRunningStream) {
  sim::Scenario s = testScenario(3);
  auto server = start(s);
  ASSERT_TRUE(server);
  const int port = sim::simPort(server.get());
  // Later control requests must repeat this key to name the stream.
  const std::uint32_t app_key = 0x00004e21;
  StreamClient client;
  ASSERT_EQ(client.open(port, streamPath(app_key, "1")), 1);
  Part part;
  ASSERT_EQ(client.readPart(&part), 1);
  EXPECT_EQ(part.camera, 1);
  const long long daemon_id = part.daemon_id;

  std::string answer;
  ASSERT_GT(query(port, controlPath(app_key, daemon_id, "Add", "CameraId=2,3"), &answer), 0);
  EXPECT_EQ(bodyOf(answer), "OK\r\n");
  // "OK\r\n" is four bytes, which Content-Length must state.
  EXPECT_NE(answer.find("Content-Length: 4\r\n"), std::string::npos);
  std::set<int> seen;
  // Reads up to 60 parts, stopping once all three cameras have been seen.
  for (int i = 0; i < 60 && seen.size() < 3; ++i) {
    ASSERT_EQ(client.readPart(&part), 1);
    seen.insert(part.camera);
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3}));

  ASSERT_GT(query(port, controlPath(app_key, daemon_id, "Remove", "CameraId=1,3"), &answer), 0);
  EXPECT_EQ(bodyOf(answer), "OK\r\n");
  // Parts sent before the change may still be on their way; then only camera 2 follows.
  int run = 0;
  // Fifteen camera-2 parts in a row within 300 reads show the removal took effect; any other
  // camera resets the run to zero.
  for (int i = 0; i < 300 && run < 15; ++i) {
    ASSERT_EQ(client.readPart(&part), 1);
    run = part.camera == 2 ? run + 1 : 0;
  }
  EXPECT_EQ(run, 15);

  // Another stream's AppKey or daemon id names nothing.
  ASSERT_GT(query(port, controlPath(app_key + 1, daemon_id, "Remove", "CameraId=2"), &answer), 0);
  EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u);
  ASSERT_GT(query(port, controlPath(app_key, daemon_id + 1, "Remove", "CameraId=2"), &answer), 0);
  EXPECT_EQ(answer.rfind("HTTP/1.1 404", 0), 0u);

  // Set: PauseTime is the least gap in milliseconds between two parts. A daemon id of -1 (a client
  // that has not read a part header yet) names the AppKey's streams.
  ASSERT_GT(query(port, controlPath(app_key, -1, "Set", "PauseTime=250"), &answer), 0);
  EXPECT_EQ(bodyOf(answer), "OK\r\n");
  // Once the parts already under way are read, three gaps of 250 ms follow each other (the camera
  // alone would send every 20 ms).
  std::vector<std::int64_t> sent;
  bool paced = false;
  for (int i = 0; i < 60 && !paced; ++i) {
    ASSERT_EQ(client.readPart(&part), 1);
    sent.push_back(sentMs(part.record));
    const std::size_t n = sent.size();
    // Each gap is held against 240 rather than 250, leaving 10 ms for stamp rounding.
    paced = n >= 4 && sent[n - 1] - sent[n - 2] >= 240 && sent[n - 2] - sent[n - 3] >= 240 &&
            sent[n - 3] - sent[n - 4] >= 240;
  }
  EXPECT_TRUE(paced);
  // Five control requests were sent, but only the three answered OK are counted; the two 404
  // answers do not add to it.
  EXPECT_EQ(sim::simCounters(server.get()).controls, 3u);
}

TEST(Stream, PauseTimeOfTheRequestAndCamerasOutsideTheServer) {
  sim::Scenario s = testScenario(2);
  auto server = start(s);
  ASSERT_TRUE(server);
  StreamClient client;
  // Cameras 5 and 9 do not exist in this two-camera scenario, so only camera 2 arrives, at the
  // request's own pause of 200 ms.
  ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(5, "5,2,9", 200)), 1);
  Part part;
  ASSERT_EQ(client.readPart(&part), 1);
  const std::int64_t first = sentMs(part.record);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(client.readPart(&part), 1);
    EXPECT_EQ(part.camera, 2);
  }
  // 590 is the 600 ms of three gaps less a 10 ms margin.
  EXPECT_GE(sentMs(part.record) - first, 590);  // three gaps of 200 ms
}

TEST(Stream, CodedCamerasUnlockWithTheRebuildTheServerReports) {
  // Each pass reports a different OS type, so unlockRecord is checked with and without the LINUX
  // rebuild.
  for (const bool linux_server : {true, false}) {
    SCOPED_TRACE(linux_server ? "LINUX" : "other OS");
    sim::Scenario s = testScenario(4, 352, 240);
    s.os_type = linux_server ? "LINUX" : "VXWORKS";
    s.key = "gate7";
    // Camera i+1 gets mode i, so a part's coding flags must equal its camera number minus one, and
    // all four modes must appear.
    for (int i = 0; i < 4; ++i) s.cameras[i].mode = i;
    auto server = start(s);
    ASSERT_TRUE(server);
    StreamClient client;
    ASSERT_EQ(client.open(sim::simPort(server.get()), streamPath(9, "1,2,3,4")), 1);
    std::set<int> modes;
    for (int i = 0; i < 12; ++i) {
      Part part;
      ASSERT_EQ(client.readPart(&part), 1);
      EXPECT_EQ(part.coding_flags, part.camera - 1);
      modes.insert(part.coding_flags);
      const auto received = insertTableGap(part.record);
      // A wrong key must fail for modes 2 and 3; modes 0 and 1 have no requirement here.
      EXPECT_TRUE(unlockRecord(received, linux_server, "wrong").empty() || part.coding_flags < 2);
      const auto unlocked = unlockRecord(received, linux_server, "gate7");
      ASSERT_FALSE(unlocked.empty());
      const Decoded picture = decodeRecord(unlocked);
      EXPECT_EQ(picture.width, 352);
      EXPECT_EQ(picture.height, 240);
    }
    EXPECT_EQ(modes.size(), 4u);
  }
}

TEST(Stream, FolderPicturesAndClipRecordsAreSent) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "pics");
  for (int i = 0; i < 3; ++i) {
    testing::SamplePicture p;
    p.width = 320;
    p.height = 200;
    p.seed = i;
    const auto jpeg = testing::encodeSampleJpeg(p);
    testing::writeFile(dir / ("pics/p" + std::to_string(i) + ".jpg"),
                       std::string(jpeg.begin(), jpeg.end()));
  }
  // A file that is not a picture lies in the folder, and every part sent must still decode.
  testing::writeFile(dir / "pics/notes.txt", "not a picture");
  // A clip of three records, 0.3 s apart, recorded as camera 4.
  std::string clip;
  std::vector<std::vector<std::uint8_t>> records;
  for (int i = 0; i < 3; ++i) {
    testing::SamplePicture p;
    p.width = 176;
    p.height = 144;
    p.seed = 10 + i;
    formats::RecordSpec layout;
    layout.camera_number = 4;
    layout.server_name = "Old";
    layout.camera_name = "Tape";
    // Offsets of 0, 30 and 60 hundredths give the clip its 0.3 s spacing.
    formats::setRecordStamp(&layout, 1083827289, i * 30);
    std::vector<std::uint8_t> record;
    ASSERT_GT(formats::buildFrameRecord(layout, testing::encodeSampleJpeg(p), &record), 0);
    clip.append(record.begin(), record.end());
    records.push_back(record);
  }
  testing::writeFile(dir / "c.vrx", clip);
  sim::Scenario s = testScenario(2);
  s.cameras[0].source = sim::PictureSource::kJpegFolder;
  s.cameras[0].path = (dir / "pics").string();
  s.cameras[0].width = 352;
  s.cameras[0].height = 240;
  s.cameras[1].source = sim::PictureSource::kClip;
  s.cameras[1].path = (dir / "c.vrx").string();
  auto server = start(s);
  ASSERT_TRUE(server);

  StreamClient folder;
  ASSERT_EQ(folder.open(sim::simPort(server.get()), streamPath(1, "1")), 1);
  for (int i = 0; i < 4; ++i) {
    Part part;
    ASSERT_EQ(folder.readPart(&part), 1);
    const Decoded picture = decodeRecord(part.record);
    EXPECT_EQ(picture.width, 352);  // scaled to the camera's size
    EXPECT_EQ(picture.height, 240);
  }
  StreamClient replay;
  ASSERT_EQ(replay.open(sim::simPort(server.get()), streamPath(2, "2")), 1);
  Part part;
  ASSERT_EQ(replay.readPart(&part), 1);
  const std::int64_t first = sentMs(part.record);
  std::int64_t last = first;
  for (int i = 1; i < 3; ++i) {
    ASSERT_EQ(replay.readPart(&part), 1);
    last = sentMs(part.record);
    EXPECT_EQ(part.camera, 2);  // renumbered to the camera that replays it
    std::vector<std::uint8_t> expected = records[static_cast<std::size_t>(i)];
    // Equal sizes mean the replayed record is the clip's record with no bytes added or dropped.
    ASSERT_EQ(part.record.size(), expected.size());
    // All but camera number and time stamp are the clip's bytes.
    for (std::size_t k : {30u, 31u, 32u, 33u, 34u, 35u, 36u, 37u, 38u, 39u}) {
      part.record[k] = expected[k] = 0;
    }
    EXPECT_TRUE(part.record == expected);
  }
  EXPECT_GE(last - first, 590);  // the clip's own pace: two gaps of 300 ms
}

// A JPEG file of 704x576 whose mode-1 record, as a folder camera codes it, is `low`..`high` bytes
// long (*size): the first pixels are noise, as many as that takes, the rest grey. False when no
// such picture was found.
bool folderPictureOfRecordSize(std::size_t low, std::size_t high, std::vector<std::uint8_t>* file,
                               std::size_t* size) {
  // Makes a 704x576 grey picture whose first `noisy` pixels are random, writes it as a quality-100
  // JPEG into *file, decodes that file and codes it in mode 1. It returns the coded size, or 0 on
  // any failure; seed 7 gives the same noise for the same count.
  auto recordSize = [&](int noisy) -> std::size_t {
    sim::Picture picture;
    picture.width = 704;
    picture.height = 576;
    picture.rgb.assign(704u * 576u * 3u, 128);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < static_cast<std::size_t>(noisy) * 3; ++i) {
      picture.rgb[i] = static_cast<std::uint8_t>(random());
    }
    // The server codes the picture it decodes from the file.
    sim::Picture decoded;
    sim::CodedPicture coded;
    sim::CameraCoding coding;
    coding.mode = 1;
    if (sim::encodePlainJpeg(picture, 100, file) < 0 || sim::decodeJpeg(*file, &decoded) != 1 ||
        sim::codePicture(decoded, coding, &coded) < 0) {
      return 0;
    }
    return coded.wire.size();
  };
  // Binary search over the count of noisy pixels, from none to all 405504, treating more noise as
  // a larger record. The first try is 202752, and each step halves the range until a size lands in
  // [low, high].
  int quiet = 0, loud = 704 * 576;
  while (loud - quiet > 1) {
    const int noisy = (quiet + loud) / 2;
    *size = recordSize(noisy);
    if (*size == 0) return false;
    if (*size >= low && *size <= high) return true;
    (*size < low ? quiet : loud) = noisy;
  }
  // Reached when the range has shrunk to one count and no size fell inside the window.
  return false;
}

TEST(Stream, CodedRecordsAreSentOnlyWhenTheReceiverCanTakeThem) {
  // A mode-1 record lacks the 603-byte table block, which the receiver reserves in front of the
  // picture data, and keeps only 56 of its 64 APPn bytes; the part header (62) follows it.
  constexpr std::size_t kBuffer = stream::kReceiveBlockBytes;  // the client's receive buffer
  // A record of r bytes needs r - 8 + 603 + 62 bytes of buffer, so the largest record taken is
  // kBuffer - 62 - 603 + 8.
  constexpr std::size_t kLargestTaken = kBuffer - 62 - 603 + 8;
  struct Case {
    std::size_t low, high;
    bool taken;
  };
  // The first case searches the 400 bytes just below the limit and must stream. The second runs
  // from one byte over the limit to the buffer less one part header, and must be refused at start.
  for (const Case c : {Case{kLargestTaken - 400, kLargestTaken, true},
                       Case{kLargestTaken + 1, kBuffer - 62, false}}) {
    std::vector<std::uint8_t> file;
    std::size_t size = 0;
    ASSERT_TRUE(folderPictureOfRecordSize(c.low, c.high, &file, &size));
    SCOPED_TRACE("mode-1 record of " + std::to_string(size) + " bytes");
    testing::TempDir dir;
    testing::writeFile(dir / "p.jpg", std::string(file.begin(), file.end()));
    sim::SimOptions o;
    o.scenario = testScenario(1, 704, 576, 1);
    o.scenario.cameras[0].source = sim::PictureSource::kJpegFolder;
    o.scenario.cameras[0].path = dir.path().string();
    std::string error;
    auto server = startSim(o, &error);
    if (!c.taken) {
      // Refused at the start with what helps in mode 1, where the quality does not count.
      EXPECT_FALSE(server);
      EXPECT_NE(error.find("quant_factor"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(server) << error;
    const int fd = stream::httpOpen(inet_addr("127.0.0.1"), sim::simPort(server.get()), "", "",
                                    streamPath(1, "1"), 5);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> buffer(kBuffer);
    // receiveFrame carries its step and the daemon id across calls; -1 means no id has been read
    // yet.
    int in_step = 0, daemon_id = -1;
    // Two whole frames must arrive in a buffer the size of the client's.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(stream::receiveFrame(fd, buffer.data(), buffer.size(), &in_step, &daemon_id), 1);
    }
    stream::sockClose(fd);
  }
}

TEST(Stream, MjpegViewForBrowsers) {
  auto server = start(testScenario(2, 352, 288, 3));
  ASSERT_TRUE(server);
  StreamClient viewer;
  ASSERT_EQ(viewer.open(sim::simPort(server.get()), "/mjpeg?camera=2"), 1);
  EXPECT_NE(viewer.header.find("Content-Type: multipart/x-mixed-replace;boundary=kv4rframe\r\n"),
            std::string::npos);
  for (int i = 0; i < 2; ++i) {
    std::string head;
    char c;
    // Reads the part header one byte at a time, so no picture byte after the blank line is
    // consumed.
    while (head.find("\r\n\r\n") == std::string::npos &&
           stream::sockRecvN(viewer.fd, &c, 1, 0, 5) == 1) {
      head.push_back(c);
    }
    ASSERT_EQ(head.rfind("--kv4rframe\r\nContent-Type: image/jpeg\r\nContent-Length: ", 0), 0u);
    const std::size_t length = std::stoul(head.substr(head.find("Length: ") + 8));
    // Two extra bytes take the CRLF after the picture; its first byte is checked before the buffer
    // is cut back to the picture.
    std::vector<std::uint8_t> jpeg(length + 2);
    ASSERT_EQ(stream::sockRecvN(viewer.fd, jpeg.data(), jpeg.size(), 0, 5),
              static_cast<int>(jpeg.size()));
    EXPECT_EQ(jpeg[length], '\r');
    jpeg.resize(length);
    const Decoded picture = decodeRecord(jpeg);  // coded cameras are shown plain
    EXPECT_EQ(picture.width, 352);
    EXPECT_EQ(picture.height, 288);
  }
}

TEST(Stream, ManyClientsAtOnce) {
  sim::Scenario s = testScenario(4, 176, 112, 0, 100);
  auto server = start(s);
  ASSERT_TRUE(server);
  const int port = sim::simPort(server.get());
  constexpr int kStreams = 12;
  constexpr int kQueriers = 4;
  std::atomic<int> good_streams{0};
  std::atomic<int> good_queries{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStreams; ++i) {
    threads.emplace_back([&, i] {
      StreamClient client;
      // Each stream asks for camera i%4+1 and camera 1, so stream 0 names camera 1 twice and
      // stream 5 asks for "2,1".
      if (client.open(port, streamPath(100 + i, std::to_string(i % 4 + 1) + ",1")) != 1) return;
      Part part;
      for (int k = 0; k < 20; ++k) {
        if (client.readPart(&part) != 1) return;
      }
      ++good_streams;
    });
  }
  for (int i = 0; i < kQueriers; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        std::string answer;
        // Alongside the streams, four threads each send ten system queries, and every one must be
        // answered with the model line.
        if (query(port, "/cgi-bin/kxsysget.cgi?KxModId=0&KxCgiVer=0x0001", &answer) > 0 &&
            answer.find("Model=0x1234") != std::string::npos) {
          ++good_queries;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good_streams.load(), kStreams);
  EXPECT_EQ(good_queries.load(), kQueriers * 10);
  EXPECT_GE(sim::simCounters(server.get()).streams, static_cast<std::uint64_t>(kStreams));
}

TEST(Stream, StopEndsStreamsWhoseClientsDoNotRead) {
  sim::Scenario s = testScenario(1, 704, 576, 0, 0);  // unpaced: the socket fills at once
  auto server = start(s);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<StreamClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<StreamClient>());
    ASSERT_EQ(idle.back()->open(sim::simPort(server.get()), streamPath(i, "1")), 1);
  }
  Part part;
  // One part is read so the server is known to be streaming; after that the clients read nothing
  // and its sends back up.
  ASSERT_EQ(idle[0]->readPart(&part), 1);
  const auto begin = Clock::now();
  sim::simStop(server.get());
  // simStop must return within five seconds despite the blocked sends, and must leave no active
  // stream.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
  EXPECT_EQ(sim::simCounters(server.get()).active_streams, 0u);
}

}  // namespace
}  // namespace kv4r::simtest

namespace kv4r::simtest {
namespace {

TEST(Stream, ConnectionsAboveTheLimitAreTurnedAway) {
  sim::SimOptions o;
  o.scenario = testScenario(1);
  // Two connections are allowed, and both are held by running streams before the query is sent.
  o.max_connections = 2;
  std::string error;
  auto server = startSim(o, &error);
  ASSERT_TRUE(server) << error;
  const int port = sim::simPort(server.get());
  StreamClient a;
  StreamClient b;
  ASSERT_EQ(a.open(port, streamPath(1, "1")), 1);
  ASSERT_EQ(b.open(port, streamPath(2, "1")), 1);
  Part part;
  ASSERT_EQ(b.readPart(&part), 1);  // both streams run
  std::string answer;
  ASSERT_GT(query(port, "/cgi-bin/kxsysget.cgi?KxModId=0&KxCgiVer=0x0001", &answer), 0);
  // The third connection is answered with 503 instead of being served.
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u);
  a.close();
  b.close();
  // Once the streams have ended, queries are served again.
  for (int i = 0; i < 200 && sim::simCounters(server.get()).active_streams > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(sim::simCounters(server.get()).active_streams, 0u);
  bool served = false;
  // Up to 50 tries allow time for the server to free its slots after the count drops.
  for (int i = 0; i < 50 && !served; ++i) {
    served = query(port, "/cgi-bin/kxsysget.cgi?KxModId=0&KxCgiVer=0x0001", &answer) > 0 &&
             answer.find("Model=") != std::string::npos;
  }
  EXPECT_TRUE(served);
  EXPECT_GE(sim::simCounters(server.get()).turned_away, 1u);
}

}  // namespace
}  // namespace kv4r::simtest
