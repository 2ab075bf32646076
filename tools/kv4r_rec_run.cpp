
/*
 * Runs the recorder's info and raw modes against a video server. Both modes prepare a viewer
 * window and control connection from the options and connect with the message boxes held. A failed
 * connect becomes one stderr line naming the host, the port and the cause. In raw mode, each
 * delivered frame buffer is written to its own numbered file on the delivering thread through
 * RawRecorder. Meanwhile the main thread wakes on RawRecorder's condition variable at least every
 * 100 ms to check the frame and time limits, the stop flag, a refused login and write failures,
 * then stops the connection and prints the counts per camera.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_boxes.h"
#include "stream/rsp.h"
#include "stream/sbpool.h"
#include "stream/server_address.h"
#include "stream/socket_io.h"
#include "tools/kv4r_rec.h"
#include "tools/kv4r_rec_messages.h"
#include "tools/rec_progress.h"
#include "viewer/viewer_window.h"

namespace kv4r::tools {
namespace {

// Set by the signal handler and only read by stopRequested; sig_atomic_t is the type a handler may
// write.
volatile std::sig_atomic_t stop_signal = 0;

void onStopSignal(int) {
  stop_signal = 1;
}

// A started link reads "established" whatever its code; any other kind is named by its code, and
// codes other than the three listed read "unknown".
const char* linkText(int kind, int code) {
  if (kind == stream::kLinkStarted) return "established";
  switch (code) {
    case stream::kLinkBroken:
      return "broken";
    case stream::kLinkRefused:
      return "login refused";
    case stream::kLinkWrongModel:
      return "wrong model";
    default:
      return "unknown";
  }
}

// What the recorder's threads share with the main thread.
struct RawRecorder {
  std::filesystem::path folder;
  long long limit = 0;  // 0 = none

  std::mutex mutex;
  std::condition_variable changed;
  // Counts records claimed, under the mutex; each claim is also the file's number, so numbers
  // start at 1 and are not reused even when that record's write then fails.
  long long written = 0;
  // Per-pane share of written, indexed by pane.index.
  long long counts[viewer::kPaneCount] = {0, 0, 0, 0};
  // Once set, take drops every later buffer and the main loop ends the run.
  bool write_failed = false;
  // Raised by the window's post_login_refused callback; any value above zero ends the run as
  // refused.
  int refused_posts = 0;

  // Delivering thread: writes the record as delivered and gives the buffer back.
  void take(viewer::CameraPane& pane, void* buffer, int length) {
    long long number = 0;
    {
      std::lock_guard lock(mutex);
      // After a failed write, or once the limit is reached, the buffer goes straight back to the
      // pool uncounted, so frames arriving after the limit are dropped.
      if (write_failed || (limit > 0 && written >= limit)) {
        stream::poolPut(buffer);
        return;
      }
      // The number is claimed under the lock but the file is written outside it, so several panes
      // can write at once and files may be finished out of number order.
      number = ++written;
      ++counts[pane.index];
    }
    char name[64];
    // Example: the 7th record, from pane index 1, becomes frame_000007_cam2.rec.
    std::snprintf(name, sizeof name, "frame_%06lld_cam%d.rec", number, pane.index + 1);
    std::ofstream file(folder / name, std::ios::binary);
    file.write(static_cast<const char*>(buffer), length);
    file.close();
    stream::poolPut(buffer);
    // Checked after close, so a failure while flushing on close counts as a failed write too.
    if (!file) {
      std::fprintf(stderr, "kv4r_rec: cannot write %s\n", (folder / name).c_str());
      std::lock_guard lock(mutex);
      write_failed = true;
    }
    // Wakes the main loop so it sees the new count or the failure without waiting out its 100 ms.
    changed.notify_all();
  }
};

// Prints every link event as it happens. The stop closes the stream under the receiving thread,
// which reports that as a broken link; once the run is ending, link events say nothing about the
// server and are not printed.
struct LinkPrinter : viewer::ViewerObserver {
  // Set by the main thread just before the connection is stopped, and read on the thread that
  // reports link events.
  std::atomic<bool> ending{false};

  void linkEvent(int kind, int code) override {
    if (ending.load()) return;
    std::printf("link: %s\n", linkText(kind, code));
    std::fflush(stdout);
  }
};

// A failing query that starts with this path is the server-information query; any other failing
// query means that query was answered.
constexpr char kSystemInfoQuery[] = "/cgi-bin/kxsysget.cgi";

// What was wrong with the answer to a query that failed after its connection was made.
std::string answerProblem(const viewer::ConnectFailure& failure) {
  // Not-a-server failures are told apart by HTTP status: 0 reads as a non-HTTP answer, 200 as an
  // answer without the system information.
  if (failure.code == viewer::kConnectNotAServer) {
    if (failure.http_status == 0) return "its answer is not HTTP";
    if (failure.http_status == 200) return "its answer holds no system information";
    return "it answered HTTP " + std::to_string(failure.http_status);
  }
  // A timeout or EAGAIN on the socket is reported with the request timeout in seconds.
  if (failure.sys_errno == ETIMEDOUT || failure.sys_errno == EAGAIN) {
    return "no answer within " + std::to_string(stream::kRequestTimeout_s) + " s";
  }
  if (failure.sys_errno != 0) return std::strerror(failure.sys_errno);
  // With neither a status nor an errno left, the answer itself was unusable.
  return "its answer was empty, cut short or too large";
}

// The files in `folder` named as the raw recorder names them.
long long countRawRecords(const std::filesystem::path& folder) {
  long long found = 0;
  std::error_code error;
  // With the error_code overload, a folder that cannot be opened yields an end iterator, so it
  // counts as 0.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // Only names that start with frame_ and end in .rec count, as take writes them; other files in
    // the folder do not stop a run.
    if (name.rfind("frame_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".rec")
      ++found;
  }
  return found;
}

}  // namespace

// Shared setup of both modes; the result of changing the pause time is ignored. With no cameras
// asked for, every pane keeps its enabled state; otherwise exactly the panes whose 1-based number
// is in the list are enabled and all others disabled.
void prepareRecWindow(const RecOptions& options, viewer::ViewerWindow& window,
                      viewer::ControlConnection& control, platform::MessageBoxes& boxes) {
  window.boxes = &boxes;
  control.svr_id = options.server_id;
  viewer::applyConnectionSettings(window, control);
  (void)viewer::changePauseTime(window, control, options.pause_time);
  if (!options.cameras.empty()) {
    for (viewer::CameraPane& pane : window.panes) {
      pane.enabled.store(std::find(options.cameras.begin(), options.cameras.end(),
                                   pane.index + 1) != options.cameras.end());
    }
  }
}

void installStopSignals() {
  // SIGHUP ends the run the same way as SIGINT and SIGTERM, through the polled flag.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
    std::signal(signal_number, onStopSignal);
}

bool stopRequested() {
  return stop_signal != 0;
}

// Parses the URL again only to name the host and port; if it does not parse, nothing is printed.
void explainConnectFailure(const viewer::ConnectFailure& failure, const std::string& url) {
  std::string host;
  // Kept when the URL gives no port.
  int port = stream::kDefaultHttpPort;
  if (stream::parseServerAddress(stream::cleanServerAddress(url), host, port, nullptr, nullptr) !=
      0) {
    return;
  }
  switch (failure.code) {
    case viewer::kConnectUnreachable:
      // ETIMEDOUT prints as "no answer", another errno through strerror, and a zero errno as a
      // plain connection failure.
      std::fprintf(stderr, "kv4r_rec: cannot connect to %s port %d: %s\n", host.c_str(), port,
                   failure.sys_errno == ETIMEDOUT ? "no answer"
                   : failure.sys_errno != 0       ? std::strerror(failure.sys_errno)
                                                  : "connection failed");
      break;
    case viewer::kConnectNoAnswer:
    case viewer::kConnectNotAServer:
      // A non-empty failing query other than the information query means the server information
      // did come, so the message names the later query instead.
      if (failure.query.rfind(kSystemInfoQuery, 0) != 0 && !failure.query.empty()) {
        std::fprintf(stderr,
                     "kv4r_rec: %s port %d gave its server information but no answer to %s (%s)\n",
                     host.c_str(), port, failure.query.c_str(), answerProblem(failure).c_str());
        break;
      }
      std::fprintf(stderr,
                   "kv4r_rec: %s port %d takes connections but gave no server information (%s); "
                   "is it a video server, and is that its port?\n",
                   host.c_str(), port, answerProblem(failure).c_str());
      break;
    case viewer::kConnectLoginRefused:
      // An @ in the cleaned URL means a login was given and refused; without one, the server
      // wanted a login that was not given.
      if (stream::cleanServerAddress(url).find('@') != std::string::npos) {
        std::fprintf(stderr, "kv4r_rec: the server did not accept the user name and password\n");
      } else {
        std::fprintf(stderr,
                     "kv4r_rec: the server asks for a login: give it in the URL as "
                     "user:password@host\n");
      }
      break;
    default:  // the messages say all there is
      break;
  }
}

// Warns about each asked camera above the server's count (capped at the pane count) and returns
// false only when cameras were asked and none is present. Example: asking for {2, 5} from a server
// with 4 cameras warns about 5 and returns true.
bool checkAskedCameras(const std::vector<int>& asked, int server_cameras) {
  const int cameras = std::min(server_cameras, viewer::kPaneCount);
  int present = 0;
  for (int camera : asked) {
    if (camera <= cameras) {
      ++present;
    } else {
      std::fprintf(stderr, "kv4r_rec: camera %d is not on the server, which shows %d camera%s\n",
                   camera, cameras, cameras == 1 ? "" : "s");
    }
  }
  return asked.empty() || present > 0;
}

int runRecInfo(const RecOptions& options) {
  RecMessageBoxes boxes(options.verbose);
  viewer::ViewerWindow window;
  viewer::ControlConnection control;
  prepareRecWindow(options, window, control, boxes);
  // The boxes held for the connect are released with its failure record whether or not the connect
  // succeeded.
  boxes.hold();
  const int connected = viewer::setIpAddress(window, control, options.url, false);
  boxes.release(window.connect_failure);
  if (connected != 1) {
    explainConnectFailure(window.connect_failure, options.url);
    return 1;
  }
  const viewer::ServerInfo& info = window.info;
  std::printf("server: %s:%d module %d\n", control.ip_addr.c_str(), control.http_port,
              control.svr_id);
  std::printf("model: 0x%04x\n", static_cast<unsigned>(info.model));
  std::printf("kernel version: 0x%04x\n", static_cast<unsigned>(info.kernel_version));
  std::printf("os type: %s\n", info.os_type.c_str());
  std::printf("cameras: %d\n", info.camera_count);
  std::printf("digital inputs: %d\n", info.digital_inputs);
  std::printf("digital outputs: %d\n", info.digital_outputs);
  std::printf("camera model: %s\n", info.camera_model.c_str());
  std::printf("serial number: %s\n", info.serial_number.c_str());
  std::printf("rights: view 0x%08x, 0x%08x, 0x%08x, 0x%08x\n",
              static_cast<unsigned>(window.rights[0]), static_cast<unsigned>(window.rights[1]),
              static_cast<unsigned>(window.rights[2]), static_cast<unsigned>(window.rights[3]));
  // Lists at most kPaneCount cameras even when the server reports more.
  for (int i = 0; i < std::min(info.camera_count, viewer::kPaneCount); ++i) {
    std::printf("camera %d: %s%s\n", i + 1, window.panes[i].name.c_str(),
                window.panes[i].allowed.load() ? "" : " (not allowed)");
  }
  window.connected.store(0);
  return 0;
}

int runRecRaw(const RecOptions& options) {
  std::error_code error;
  // The folders this run makes, the deepest first: the raw folder and any missing above it.
  std::vector<std::filesystem::path> missing;
  // Made absolute and normalised so that walking up through parent_path reaches the first folder
  // that exists.
  std::filesystem::path folder =
      std::filesystem::absolute(options.raw_dir, error).lexically_normal();
  // A trailing slash leaves an empty filename; dropping it makes the first step go to the real
  // parent.
  if (!folder.has_filename()) folder = folder.parent_path();
  // Collects missing folders deepest first, stopping at the root, at the first existing folder or
  // on an error. Example: with only /data existing, /data/a/b gives {/data/a/b, /data/a}.
  while (!error && folder.has_relative_path() && !std::filesystem::exists(folder, error)) {
    missing.push_back(folder);
    folder = folder.parent_path();
  }
  // A probing error only shortens the list; create_directories reports its own error.
  error.clear();
  // The folders this run made stay only when a record went into them.
  struct MadeFolders {
    std::vector<std::filesystem::path> paths;
    bool keep = false;
    ~MadeFolders() {
      std::error_code ignored;
      if (keep) return;
      // Deepest first, so each parent is empty by its turn; remove fails on a folder that is not
      // empty, and that error is ignored.
      for (const auto& path : paths) std::filesystem::remove(path, ignored);  // only when empty
    }
  } made_folder{missing};
  std::filesystem::create_directories(options.raw_dir, error);
  // The is_directory check also catches a path that exists without an error being set but is not a
  // folder.
  if (error || !std::filesystem::is_directory(options.raw_dir)) {
    const bool in_the_way =
        std::filesystem::exists(options.raw_dir) && !std::filesystem::is_directory(options.raw_dir);
    const std::string why = in_the_way ? "a file of that name is in the way"
                            : error    ? error.message()
                                       : "it is not a folder";
    std::fprintf(stderr, "kv4r_rec: cannot create folder %s: %s\n", options.raw_dir.c_str(),
                 why.c_str());
    return 1;
  }
  // Records of an earlier run would be overwritten by number or mixed with this run's.
  if (const long long earlier = countRawRecords(options.raw_dir); earlier > 0) {
    std::fprintf(stderr,
                 "kv4r_rec: %s already holds %lld frame record%s of an earlier run; give an empty "
                 "or new folder\n",
                 options.raw_dir.c_str(), earlier, earlier == 1 ? "" : "s");
    return 1;
  }
  // Made before the window, which tells it of link events until it is gone.
  LinkPrinter links;
  RecMessageBoxes boxes(options.verbose);
  viewer::ViewerWindow window;
  viewer::ControlConnection control;
  prepareRecWindow(options, window, control, boxes);

  RawRecorder recorder;
  recorder.folder = options.raw_dir;
  recorder.limit = options.frames;
  for (viewer::CameraPane& pane : window.panes) {
    // Every pane delivers into the one recorder, so all cameras share its numbering and limit.
    pane.on_frame = [&recorder](viewer::CameraPane& p, void* buffer, int length) {
      recorder.take(p, buffer, length);
    };
  }
  // Only counts the refusal and wakes the main loop; the refusal is acted on by the main thread
  // after the loop ends.
  window.post_login_refused = [&recorder] {
    {
      std::lock_guard lock(recorder.mutex);
      ++recorder.refused_posts;
    }
    recorder.changed.notify_all();
  };
  window.observer = &links;

  // Installed only after setup; a signal before this point still has its default effect.
  installStopSignals();
  boxes.hold();
  // Frames can arrive as soon as the connect succeeds, which is why the callbacks and observer are
  // set before it.
  const int connected = viewer::setIpAddress(window, control, options.url);
  boxes.release(window.connect_failure);
  if (connected != 1) {
    viewer::stopConnection(window);
    explainConnectFailure(window.connect_failure, options.url);
    return 1;
  }
  if (!checkAskedCameras(options.cameras, window.info.camera_count)) {
    viewer::stopConnection(window);
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  RecProgress progress(start);
  bool refused = false;
  for (;;) {
    long long written = 0;
    {
      std::unique_lock lock(recorder.mutex);
      // The 100 ms wake keeps the time limit, the stop flag and the progress checked even when no
      // frames come; a timed-out or spurious wake just goes round again.
      recorder.changed.wait_for(lock, std::chrono::milliseconds(100));
      // A refused login is checked first, so it wins over a write failure seen on the same wake.
      if (recorder.refused_posts > 0) {
        refused = true;
        break;
      }
      if (recorder.write_failed) break;
      written = recorder.written;
    }
    // Checked on the copy taken under the lock; take stops claiming at the same limit, so written
    // does not pass it.
    if (options.frames > 0 && written >= options.frames) break;
    const auto now = std::chrono::steady_clock::now();
    // The elapsed steady time is compared with the seconds as a duration of double seconds.
    if (options.seconds > 0 && now - start >= std::chrono::duration<double>(options.seconds)) break;
    if (stopRequested()) break;
    // Not under the lock: a stalled stderr must not hold up the delivering thread.
    progress.tick(now, written);
  }
  // Set before the connection is stopped, so the broken link that the stop causes is not printed.
  links.ending.store(true);
  // A refused login is handed to handleLoginRefused instead of stopConnection.
  if (refused) {
    viewer::handleLoginRefused(window, control);
  } else {
    viewer::stopConnection(window);
  }

  // Only cameras the server has are listed.
  for (int i = 0; i < viewer::kPaneCount; ++i) {
    if (i < window.info.camera_count) {
      std::printf("camera %d: %lld frames\n", i + 1, recorder.counts[i]);
    }
  }
  std::printf("total: %lld frames\n", recorder.written);
  // The folders made for this run stay only if at least one record was claimed; otherwise
  // MadeFolders removes them on return.
  made_folder.keep = recorder.written > 0;
  // Refusal and write failure return 1 even when frames were written, and the folder then stays
  // with them.
  if (refused || recorder.write_failed) return 1;
  if (recorder.written == 0) {
    std::fprintf(stderr, "kv4r_rec: no frames came; nothing was written to %s\n",
                 options.raw_dir.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kv4r::tools
