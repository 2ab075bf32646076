#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/message_boxes.h"
#include "sim/simulator.h"
#include "stream/socket_io.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sim_server.h"
#include "tests/support/stream_wire.h"
#include "viewer/viewer_window.h"

namespace kv4r::viewer {
namespace {

using kv4r::testing::httpAnswer;
using kv4r::testing::LoopbackReply;
using kv4r::testing::LoopbackServer;

const std::string kNotReady =
    "\"127.0.0.1\" is not ready, \nor network is bad. \nPlease try again.";

LoopbackReply page(const std::string& body) {
  return LoopbackReply::closing({"HTTP/1.0 200 OK\r\n\r\n" + body});
}

// Counts the frames the panes receive and lets a test wait for them.
struct FrameCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int per_pane[kPaneCount] = {0, 0, 0, 0};
  int total = 0;

  void attach(ViewerWindow& window) {
    for (CameraPane& pane : window.panes) {
      pane.on_frame = [this](CameraPane& p, void* buffer, int) {
        stream::poolPut(buffer);
        {
          std::lock_guard lock(mutex);
          ++per_pane[p.index];
          ++total;
        }
        changed.notify_all();
      };
    }
  }
  bool waitFor(int frames) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return total >= frames; });
  }
};

sim::SimulatorPtr startSim(int cameras, std::vector<sim::SimUser> users = {}) {
  return kv4r::testing::startTestSim(kv4r::testing::cameraScenario(cameras, 50), std::move(users));
}

class ConnectSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = stream::setTimeoutSecondForTesting(std::chrono::milliseconds(40));
    window_.boxes = &boxes_;
  }
  void TearDown() override { stream::setTimeoutSecondForTesting(previous_); }

  platform::RecordingMessageBoxes boxes_;
  ViewerWindow window_;
  ControlConnection control_;

 private:
  std::chrono::milliseconds previous_{};
};

TEST_F(ConnectSequence, WrongCredentialsAtCreationShowBothMessagesAndStartNothing) {
  LoopbackServer server;
  server.queueReply(LoopbackReply::closing({kv4r::testing::unauthorizedAnswer()}));
  window_.host = "127.0.0.1";
  window_.port = server.port();
  window_.user = "ann";
  window_.password = "wrong";
  EXPECT_EQ(connectAtCreation(window_), -1);
  const auto texts = boxes_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("CGI failed \n\n/cgi-bin/kxsysget.cgi?ServerId=0&KxCgiVer=0x0001 \n\n"
                           "HTTP/1.0 401 Unauthorized",
                           0),
            0u);
  EXPECT_EQ(texts[1], kNotReady);
  EXPECT_EQ(window_.host, "");
  EXPECT_EQ(window_.connected.load(), 0);
  EXPECT_EQ(window_.session, nullptr);
  EXPECT_EQ(window_.pools.receive, nullptr);
}

TEST_F(ConnectSequence, ServerWithoutCamerasShowsTheCameraMessageThenNotReady) {
  LoopbackServer server;
  server.queueReply(
      LoopbackReply::closing({httpAnswer("Model=0x0007\r\nSupportCameraCount=0\r\n")}));
  window_.host = "127.0.0.1";
  window_.port = server.port();
  EXPECT_EQ(connectAtCreation(window_), -1);
  const auto texts = boxes_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("Max Camera Number is 0.\n\n", 0), 0u);
  EXPECT_EQ(texts[1], kNotReady);
  EXPECT_EQ(server.connectionCount(), 1u);  // no rights or name queries
}

TEST_F(ConnectSequence, NoHostNoConnection) {
  EXPECT_EQ(connectAtCreation(window_), 0);
  EXPECT_EQ(window_.connected.load(), 0);
  EXPECT_TRUE(boxes_.texts().empty());
}

TEST_F(ConnectSequence, CreationStreamsTheServersCamerasToTheirPanes) {
  const std::size_t descriptors_before = kv4r::testing::openDescriptorCount();
  auto simulator = startSim(2);
  FrameCounter counter;
  counter.attach(window_);
  window_.host = "127.0.0.1";
  window_.port = sim::simPort(simulator.get());
  ASSERT_EQ(connectAtCreation(window_), 1);
  EXPECT_EQ(window_.connected.load(), 1);
  EXPECT_EQ(window_.info.camera_count, 2);
  EXPECT_TRUE(window_.panes[0].enabled.load());
  EXPECT_FALSE(window_.panes[2].enabled.load());
  EXPECT_FALSE(window_.panes[3].enabled.load());
  EXPECT_EQ(window_.active_count, 2);
  EXPECT_EQ(window_.panes[0].name, "Camera 1");
  EXPECT_EQ(stream::poolBlockCount(window_.pools.receive), 5);
  EXPECT_EQ(stream::poolBlockCount(window_.pools.picture), 3);

  ASSERT_TRUE(counter.waitFor(20));
  stopConnection(window_);
  EXPECT_GT(counter.per_pane[0], 0);
  EXPECT_GT(counter.per_pane[1], 0);
  EXPECT_EQ(counter.per_pane[2] + counter.per_pane[3], 0);
  EXPECT_EQ(window_.connected.load(), 0);
  EXPECT_EQ(window_.session, nullptr);
  simulator.reset();
  EXPECT_EQ(kv4r::testing::openDescriptorCount(), descriptors_before);
}

TEST_F(ConnectSequence, AddressWithCredentialsAndPortIsAppliedAndANewOneWaitsForTheStop) {
  auto simulator = startSim(1, {{"ann", "secret"}});
  const int port = sim::simPort(simulator.get());
  const std::string url = "http://ann:secret@127.0.0.1:" + std::to_string(port) + "/index.html";
  ASSERT_EQ(setIpAddress(window_, control_, url), 1);
  EXPECT_EQ(control_.ip_addr, "127.0.0.1");
  EXPECT_EQ(control_.http_port, port);
  EXPECT_EQ(control_.user_id, "ann");
  EXPECT_EQ(control_.user_pwd, "secret");
  EXPECT_TRUE(control_.modified);
  EXPECT_EQ(window_.drawn_count, 1);
  stream::RSP* session = window_.session;
  ASSERT_NE(session, nullptr);

  // Another address while connected is only stored.
  EXPECT_EQ(setIpAddress(window_, control_, "10.1.2.3:99"), 0);
  EXPECT_EQ(window_.session, session);
  EXPECT_EQ(window_.host, "127.0.0.1");
  EXPECT_EQ(window_.port, port);

  EXPECT_EQ(setIpAddress(window_, control_, ""), 0);
  EXPECT_EQ(window_.session, nullptr);
  EXPECT_EQ(window_.connected.load(), 0);
  EXPECT_EQ(window_.active_count, 0);
  EXPECT_TRUE(boxes_.texts().empty());

  // A short form of the address that the queries reach gets its stream too.
  ASSERT_EQ(setIpAddress(window_, control_, "127.1:" + std::to_string(port)), 1);
  EXPECT_NE(window_.session, nullptr);
  EXPECT_EQ(setIpAddress(window_, control_, ""), 0);
}

TEST_F(ConnectSequence, BadAddressAndServerNotReadyMessages) {
  EXPECT_EQ(setIpAddress(window_, control_, "1234567890123456:80"), -1);
  EXPECT_EQ(control_.ip_addr, "");
  EXPECT_FALSE(control_.modified);

  kv4r::testing::RefusingPort refusing;
  control_.svr_id = 2;
  EXPECT_EQ(setIpAddress(window_, control_, "127.0.0.1:" + std::to_string(refusing.port())), -1);
  const auto texts = boxes_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Bad URL format");
  EXPECT_EQ(texts[1], "Module 2 of 127.0.0.1 is not ready,\n\nor network is bad.");
  EXPECT_EQ(window_.host, "");
  EXPECT_EQ(window_.connected.load(), 0);
  EXPECT_EQ(window_.session, nullptr);
}

TEST_F(ConnectSequence, RefusedLoginOnTheStreamStopsTheConnection) {
  LoopbackServer server;
  server.queueReply(
      LoopbackReply::closing({httpAnswer("Model=0x0007\r\nSupportCameraCount=1\r\n")}));
  server.queueReply(page("PROPERTY0=0x00F1\r\n"));
  server.queueReply(page("CAMNAME=\"Gate\"\r\n"));
  server.queueReply(LoopbackReply::closing({kv4r::testing::unauthorizedAnswer()}));  // stream
  server.queueReply(LoopbackReply::closing({httpAnswer("Model=0x0007\r\n")}));       // model check

  std::mutex mutex;
  std::condition_variable posted;
  int posts = 0;
  window_.post_login_refused = [&] {
    {
      std::lock_guard lock(mutex);
      ++posts;
    }
    posted.notify_all();
  };
  ASSERT_EQ(setIpAddress(window_, control_, "127.0.0.1:" + std::to_string(server.port())), 1);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(posted.wait_for(lock, std::chrono::seconds(10), [&] { return posts > 0; }));
  }
  // The owner's thread answers the post.
  handleLoginRefused(window_, control_);
  EXPECT_EQ(control_.ip_addr, "");
  EXPECT_EQ(window_.connected.load(), 0);
  EXPECT_EQ(window_.session, nullptr);
  handleLoginRefused(window_, control_);  // a late post: the message only
  const auto texts = boxes_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Login id & password is incorrect.");
  EXPECT_EQ(texts[1], "Login id & password is incorrect.");
}

TEST_F(ConnectSequence, SettingsReachTheWindowOnlyWhileNotConnected) {
  control_.http_port = 8080;
  control_.user_id = "bob";
  control_.svr_id = 5;
  applyConnectionSettings(window_, control_);
  EXPECT_EQ(window_.port, 8080);
  EXPECT_EQ(window_.user, "bob");
  EXPECT_EQ(window_.server_number, 5);
  window_.connected.store(1);
  control_.http_port = 81;
  applyConnectionSettings(window_, control_);
  EXPECT_EQ(window_.port, 8080);
  window_.connected.store(0);
  EXPECT_EQ(changePauseTime(window_, control_, 1000), 490);
  EXPECT_EQ(window_.pause_time, 490);
  EXPECT_EQ(changePauseTime(window_, control_, -5), 0);  // never sent below 0
  EXPECT_EQ(window_.pause_time, 0);
}

class StreamCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.info.camera_count = 4;
    ASSERT_EQ(stream::openFramePools(window_.pools, 4), 1);
  }
  ViewerWindow window_;
};

std::uint32_t word(const void* buffer, int index) {
  std::uint32_t value = 0;
  std::memcpy(&value, static_cast<const char*>(buffer) + 4 * index, 4);
  return value;
}

TEST_F(StreamCallbacks, BufferCarriesCapacityAndTheWantedCameras) {
  for (CameraPane& pane : window_.panes) pane.allowed.store(true);
  window_.panes[1].draw.store(false);
  window_.panes[3].enabled.store(false);
  void* buffer = viewerGetBuffer(&window_);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(word(buffer, 0), 102400u);
  EXPECT_EQ(word(buffer, 1), 0b0101u);
  EXPECT_EQ(window_.active_mask.load(), 0b0101);
  viewerDeliverFrame(&window_, stream::kDeliverReturn, -1, buffer, 102400);
  EXPECT_EQ(stream::poolFreeCount(window_.pools.receive), 7);

  // Beyond the server's camera count nothing is wanted.
  window_.info.camera_count = 1;
  buffer = viewerGetBuffer(&window_);
  EXPECT_EQ(word(buffer, 1), 1u);
  stream::poolPut(buffer);
}

TEST_F(StreamCallbacks, NoCameraWantedStillAsksForCameraOneAfterAPause) {
  const auto start = std::chrono::steady_clock::now();
  void* buffer = viewerGetBuffer(&window_);  // no pane is allowed
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(word(buffer, 1), 1u);
  EXPECT_EQ(window_.active_mask.load(), 0);
  EXPECT_GE(waited, std::chrono::milliseconds(kEmptyMaskDelay_ms));
  // While no camera is wanted, frames go straight back.
  int hooked = 0;
  window_.panes[0].on_frame = [&](CameraPane&, void* b, int) {
    ++hooked;
    stream::poolPut(b);
  };
  viewerDeliverFrame(&window_, stream::kDeliverFrame, 0, buffer, 100);
  EXPECT_EQ(hooked, 0);
  EXPECT_EQ(stream::poolFreeCount(window_.pools.receive), 7);
}

TEST_F(StreamCallbacks, FramesReachTheirPaneAndStrayCameraNumbersGoBack) {
  int hooked[kPaneCount] = {0, 0, 0, 0};
  for (CameraPane& pane : window_.panes) {
    pane.on_frame = [&](CameraPane& p, void* b, int length) {
      EXPECT_EQ(length, 1234);
      ++hooked[p.index];
      stream::poolPut(b);
    };
  }
  window_.active_mask.store(1);
  for (int camera_index : {1, -1, 4, 3, 0x7FFF}) {
    void* buffer = stream::poolGet(window_.pools.receive);
    viewerDeliverFrame(&window_, stream::kDeliverFrame, camera_index, buffer, 1234);
  }
  EXPECT_EQ(hooked[1], 1);
  EXPECT_EQ(hooked[3], 1);
  EXPECT_EQ(hooked[0] + hooked[2], 0);
  window_.key_refused.store(true);
  viewerDeliverFrame(&window_, stream::kDeliverFrame, 1, stream::poolGet(window_.pools.receive),
                     1234);
  EXPECT_EQ(hooked[1], 1);
  EXPECT_EQ(stream::poolFreeCount(window_.pools.receive), 7);
}

}  // namespace
}  // namespace kv4r::viewer
