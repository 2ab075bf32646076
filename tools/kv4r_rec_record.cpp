#include "tools/kv4r_rec_record.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "formats/clip_writer.h"
#include "formats/formats_codes.h"
#include "formats/frame_record.h"
#include "platform/control_registry.h"
#include "platform/message_boxes.h"
#include "stream/rsp.h"
#include "tools/folder_problem.h"
#include "tools/kv4r_rec_messages.h"
#include "tools/rec_progress.h"
#include "tools/rec_service.h"
#include "viewer/control/vidlet_ctrl.h"
#include "viewer/pane_recorder.h"
#include "viewer/viewer_observer.h"

namespace kv4r::tools {
namespace {

using platform::DispatchResult;
using platform::Variant;

inline constexpr int kTick_ms = 20;
// SaveJpg waits for the camera's next frame; a camera whose pictures flow gives one well within
// this many calls.
inline constexpr int kJpegAttempts = 3;
// How long the JPEG snapshots wait for the cameras that may send to send their first picture.
inline constexpr auto kFirstPictureWait = std::chrono::seconds(5);

// One recording the host started, and how it ended once the control says so.
struct Recording {
  std::string final_path;
  bool avi = false;
  std::optional<viewer::RecordingEnd> end;
  bool announced = false;  // its early end was reported during the run
};

// Why a recording ended early or could not be finished, in words.
const char* failureReason(const viewer::RecordingFailure& failure) {
  if (failure.code == formats::kFormatsErrWrite) return std::strerror(failure.error);
  return failure.at_finish ? formats::formatsCodeName(formats::FormatsCode{failure.code})
                           : "the file is full";
}

// A working file with data that an earlier run left behind (it crashed, or its final name was
// taken). A new recording of that name keeps it aside as "<name>.1" (or the next free number); the
// user hears where, as it holds frames of its own.
struct Leftover {
  std::string path;
  struct stat identity {};
};

std::vector<Leftover> leftoversFor(const std::string& path, const std::string& final_path) {
  std::vector<Leftover> found;
  for (const std::string& temp : {viewer::recordingTempPath(path), final_path + ".tmp"}) {
    Leftover leftover{temp, {}};
    if (::stat(temp.c_str(), &leftover.identity) == 0 && S_ISREG(leftover.identity.st_mode) &&
        leftover.identity.st_size > 0) {
      found.push_back(leftover);
    }
  }
  return found;
}

void reportKeptLeftovers(const std::vector<Leftover>& leftovers) {
  for (const Leftover& leftover : leftovers) {
    for (int n = 1; n <= 99; ++n) {
      const std::string aside = leftover.path + "." + std::to_string(n);
      struct stat now {};
      if (::stat(aside.c_str(), &now) != 0) continue;
      if (now.st_dev != leftover.identity.st_dev || now.st_ino != leftover.identity.st_ino)
        continue;
      std::fprintf(stderr,
                   "kv4r_rec: an earlier recording left %s (%lld bytes); it is kept as %s "
                   "(vrxtool repair %s gives it a name of its own)\n",
                   leftover.path.c_str(), static_cast<long long>(now.st_size), aside.c_str(),
                   aside.c_str());
      break;
    }
  }
}

// What the host keeps per wanted camera (window thread).
struct CameraWork {
  int camera = 0;
  bool may_view = false;  // the server has the camera and lets this user view it
  bool flowing = false;   // a picture came
  bool jpg_done = false;
  bool bmp_done = false;
  int jpg_attempts = 0;
  std::vector<Recording> recordings;
};

// What the control tells the run as it happens: frames handed to it, link events, recordings that
// ended, a refused key. Calls come on the session's threads and on the thread that stops it.
class RunObserver : public viewer::ViewerObserver {
 public:
  std::array<std::atomic<long long>, viewer::kPaneCount> frames{};
  std::atomic<long long> total{0};
  std::atomic<bool> ending{false};  // the stop closes the link; that is no news
  std::atomic<bool> login_refused{false};
  std::atomic<bool> key_refused{false};
  ServiceRun* service = nullptr;  // set before the stream starts

  void frameDelivered(int camera_index) override {
    frames[camera_index].fetch_add(1);
    total.fetch_add(1);
    if (down_.load()) pictureAfterBreak();
  }

  // Damaged pictures are neither recorded nor saved; the summary counts them.
  std::array<std::atomic<long long>, viewer::kPaneCount> unusable{};
  void frameDropped(int camera_index, int) override { unusable[camera_index].fetch_add(1); }

  // Tells the user once when the link breaks and once when pictures come again: between the two
  // the control reconnects by itself and the frame count stands still. Connections that break
  // again before their first picture (a server that takes the stream request and sends none) are
  // counted, not told one by one.
  void linkEvent(int kind, int code) override {
    if (kind == stream::kLinkFailure && code == stream::kLinkRefused) login_refused = true;
    if (ending.load()) return;
    if (service != nullptr) serviceLinkEvent(*service, kind, code);
    // A refused login ends the run with its own message.
    if (kind == stream::kLinkFailure && code == stream::kLinkRefused) return;
    std::lock_guard lock(link_mutex_);
    if (kind == stream::kLinkStarted) {
      reconnected_ = down_.load();
      return;
    }
    if (down_.load()) {
      if (reconnected_ && ++fruitless_ == kFruitlessToTell) {
        std::fprintf(stderr,
                     "kv4r_rec: the server takes the stream request but sends no picture; still "
                     "reconnecting\n");
      }
      reconnected_ = false;
      return;
    }
    down_ = true;
    reconnected_ = false;
    fruitless_ = 0;
    std::fprintf(stderr, "kv4r_rec: %s; reconnecting\n",
                 code == stream::kLinkWrongModel ? "the server now reports another model"
                                                 : "the link to the server broke");
  }

  // After the stop: tells how many connections brought no picture when the link never came back.
  void reportLinkAtEnd() {
    std::lock_guard lock(link_mutex_);
    if (!down_.load() || fruitless_ == 0) return;
    std::fprintf(stderr,
                 "kv4r_rec: the link did not come back: %d connection%s to the server brought no "
                 "picture\n",
                 fruitless_, fruitless_ == 1 ? "" : "s");
  }

  void recordingEnded(const viewer::RecordingEnd& end) override {
    // Segments are the service's: many files, none of them the host's own recordings.
    if (service != nullptr && service->segmented) {
      serviceRecordingEnded(*service, end);
      return;
    }
    std::lock_guard lock(mutex_);
    ends_.push_back(end);
  }

  void keyRefused() override { key_refused = true; }

  // The recordings that ended since the last call.
  std::vector<viewer::RecordingEnd> takeEnds() {
    std::lock_guard lock(mutex_);
    return std::exchange(ends_, {});
  }

 private:
  // The second connection in a row without a picture is told; the count comes with the return.
  static constexpr int kFruitlessToTell = 2;

  // The first frame of a connection made after a break: the link is back.
  void pictureAfterBreak() {
    std::lock_guard lock(link_mutex_);
    if (!down_.load() || !reconnected_ || ending.load()) return;
    down_ = false;
    if (fruitless_ == 0) {
      std::fprintf(stderr, "kv4r_rec: the link to the server is back\n");
    } else {
      std::fprintf(stderr,
                   "kv4r_rec: the link to the server is back, after %d connection%s that brought "
                   "no picture\n",
                   fruitless_, fruitless_ == 1 ? "" : "s");
    }
  }

  std::mutex link_mutex_;
  std::atomic<bool> down_{false};  // written under link_mutex_; read without it per frame
  bool reconnected_ = false;       // under link_mutex_: a connection was made since the break
  int fruitless_ = 0;              // under link_mutex_: connections since the break without a frame
  std::mutex mutex_;
  std::vector<viewer::RecordingEnd> ends_;
};

// The control as a host holds it: everything by DISPID through its dispatch interface.
class Host {
 public:
  explicit Host(platform::Dispatch& control) : control_(control) {}

  int id(const char* name) const { return control_.getIdsOfNames(name); }

  bool put(const char* name, const Variant& value) {
    const int dispid = id(name);
    const DispatchResult r = control_.putProperty(dispid, value);
    if (!r.ok()) std::fprintf(stderr, "kv4r_rec: %s: %s\n", name, r.message.c_str());
    return r.ok();
  }

  std::string text(const char* name) {
    const DispatchResult r = control_.getProperty(id(name));
    Variant out;
    if (!r.ok() || platform::convertVariant(r.value, platform::VarType::String, out) != 0)
      return {};
    return out.stringValue();
  }

  DispatchResult call(const char* name, std::vector<Variant>& args) {
    return control_.invoke(id(name), args);
  }

  // RecMovieVrx / RecMovieAvi: 1 started, 0 not started or a stop, -1 the file cannot be made.
  int record(const char* method, int camera, const std::string& path) {
    std::vector<Variant> args = {Variant::fromI2(static_cast<std::int16_t>(camera)),
                                 Variant::fromString(path)};
    const DispatchResult r = call(method, args);
    if (!r.ok()) {
      std::fprintf(stderr, "kv4r_rec: %s: %s\n", method, r.message.c_str());
      return -1;
    }
    return r.value.i4Value();
  }

  // Whether the camera has a picture: the length GetBmp reports.
  bool hasPicture(int camera) {
    std::vector<Variant> args = {Variant(), Variant(),
                                 Variant::fromI2(static_cast<std::int16_t>(camera))};
    const DispatchResult r = call("GetBmp", args);
    return r.ok() && args[1].i4Value() > 0;
  }

  // SaveJpg / SaveBmp: 1 written, 0 nothing to save yet, -1 the file failed (message printed).
  int save(const char* method, int camera, const std::string& path) {
    std::vector<Variant> args = {Variant::fromI2(static_cast<std::int16_t>(camera)),
                                 Variant::fromString(path)};
    const DispatchResult r = call(method, args);
    if (!r.ok()) {
      std::fprintf(stderr, "kv4r_rec: cannot write %s (%s)\n", path.c_str(), r.message.c_str());
      return -1;
    }
    return r.value.boolValue() ? 1 : 0;
  }

 private:
  platform::Dispatch& control_;
};

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// One file a run is asked to write.
struct Output {
  int camera = 0;
  const char* what = "";
  const std::string* pattern = nullptr;
  std::string path;
};

// Whether every file the run is asked to write for `cameras` has a name of its own. Two outputs
// of one name would overwrite each other (snapshots) or leave all but one recording in a working
// file; each such pair is named on stderr before anything is recorded.
bool outputNamesAreDistinct(const RecordingOptions& recording, const std::vector<int>& cameras) {
  std::vector<Output> outputs;
  for (int camera : cameras) {
    for (const auto& [pattern, what, extension] :
         {std::tuple{&recording.vrx, "clip", ".vrx"},
          std::tuple{&recording.avi, "AVI file", ".avi"},
          std::tuple{&recording.jpg, "JPEG snapshot", ""},
          std::tuple{&recording.bmp, "bitmap snapshot", ""}}) {
      if (pattern->empty()) continue;
      std::string path = cameraPath(*pattern, camera);
      if (*extension != '\0') path = formats::replaceExtension(path, extension);
      outputs.push_back({camera, what, pattern, path});
    }
  }
  // Each name that is taken twice is told once, with the first two outputs that want it.
  std::map<std::filesystem::path, const Output*> first_by_name;
  std::set<std::filesystem::path> told;
  for (const Output& output : outputs) {
    std::error_code error;
    // As the recorders compare names: through the links of the folders.
    const std::filesystem::path name = std::filesystem::weakly_canonical(output.path, error);
    const auto [it, first] = first_by_name.emplace(name, &output);
    if (first || !told.insert(name).second) continue;
    const Output& earlier = *it->second;
    const bool one_pattern_for_cameras =
        earlier.pattern == output.pattern && output.pattern->find("%c") == std::string::npos;
    std::fprintf(
        stderr,
        "kv4r_rec: the %s of camera %d and the %s of camera %d would both be written to %s%s\n",
        earlier.what, earlier.camera, output.what, output.camera, output.path.c_str(),
        one_pattern_for_cameras ? " (put %c in the path)" : "");
  }
  return told.empty();
}

// Whether no snapshot is asked to be written where a recording keeps its working file until it
// ends: the snapshot would overwrite the frames recorded so far, or keep the recording from
// starting. Each such snapshot path is named on stderr. For the cameras asked for, or all four;
// before anything connects.
bool snapshotsClearOfWorkingFiles(const RecordingOptions& recording, std::vector<int> cameras) {
  if (cameras.empty()) cameras = {1, 2, 3, 4};
  std::map<std::filesystem::path, std::pair<const char*, int>> working;  // what, camera
  for (int camera : cameras) {
    for (const auto& [pattern, what, extension] :
         {std::tuple{&recording.vrx, "clip", ".vrx"},
          std::tuple{&recording.avi, "AVI file", ".avi"}}) {
      if (pattern->empty()) continue;
      const std::string path = cameraPath(*pattern, camera);
      for (const std::string& temp :
           {viewer::recordingTempPath(path), formats::replaceExtension(path, extension) + ".tmp"}) {
        std::error_code error;
        working.emplace(std::filesystem::weakly_canonical(temp, error), std::pair{what, camera});
      }
    }
  }
  std::set<std::filesystem::path> told;
  for (int camera : cameras) {
    for (const auto& [pattern, what] : {std::pair{&recording.jpg, "JPEG snapshot"},
                                        std::pair{&recording.bmp, "bitmap snapshot"}}) {
      if (pattern->empty()) continue;
      const std::string path = cameraPath(*pattern, camera);
      std::error_code error;
      const std::filesystem::path name = std::filesystem::weakly_canonical(path, error);
      const auto it = working.find(name);
      if (it == working.end() || !told.insert(name).second) continue;
      std::fprintf(stderr,
                   "kv4r_rec: the %s of camera %d would be written to %s, the working file of "
                   "the %s of camera %d\n",
                   what, camera, path.c_str(), it->second.first, it->second.second);
    }
  }
  return told.empty();
}

// Offscreen platform unless the user chose one, so that no display is needed.
void useOffscreenPlatform() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

// Qt's own messages pass on, except the one about a missing XDG_RUNTIME_DIR: a recorder started
// from a service or a container has none, needs none, and would print it on every run.
QtMessageHandler qt_handler = nullptr;

void quietRuntimeDirNotice(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR"))) {
    return;
  }
  if (qt_handler != nullptr) {
    qt_handler(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(text));
  }
}

// One recording run: what its steps share. Window thread, except the observer.
struct RecordRun {
  RecordRun(const RecOptions& o, const RecordingOptions& r) : options(o), recording(r) {}

  const RecOptions& options;
  const RecordingOptions& recording;
  // Declared before the control, which uses them until it is gone.
  RecMessageBoxes boxes{options.verbose};
  RunObserver observer;
  ServiceRun* service = nullptr;  // outlives the control
  std::unique_ptr<platform::Dispatch> control;
  viewer::CVidletCtrl* widget = nullptr;
  std::optional<Host> host;

  std::vector<CameraWork> work;
  int server_cameras = 0;
  std::chrono::steady_clock::time_point start;
  bool failed = false;
  std::vector<std::string> made;  // the files to list at the end
};

bool wanted(const RecOptions& options, int camera) {
  return options.cameras.empty() ||
         std::find(options.cameras.begin(), options.cameras.end(), camera) != options.cameras.end();
}

// Creates the control through the registry by its class id, as a page would. Needs the
// QApplication.
bool createControl(RecordRun& run) {
  platform::ControlRegistry& registry = platform::ControlRegistry::instance();
  if (viewer::registerVidletControl(registry) != platform::kRegistryOk) {
    std::fprintf(stderr, "kv4r_rec: cannot register the live-view control\n");
    return false;
  }
  const int created = registry.create(viewer::kVidletClassId, run.control);
  run.widget = dynamic_cast<viewer::CVidletCtrl*>(run.control.get());
  if (created != platform::kRegistryOk || run.widget == nullptr) {
    std::fprintf(stderr, "kv4r_rec: cannot create the live-view control (%s)\n",
                 platform::registryCodeName(platform::RegistryCode{created}));
    return false;
  }
  run.host.emplace(*run.control);
  return true;
}

// Server number, pause time and enabled cameras by DISPID, the message boxes, the key answer and
// the observer; then the control's window, without a server yet.
bool configureControl(RecordRun& run) {
  run.widget->setMessageBoxes(&run.boxes);
  const RecordingOptions& recording = run.recording;
  run.widget->setKeyPrompt(
      [&recording] { return recording.key_given ? recording.key : std::string(); });
  Host& host = *run.host;
  bool ok = host.put("iSvrID", Variant::fromI4(run.options.server_id)) &&
            host.put("iPauseTime", Variant::fromI4(run.options.pause_time));
  for (int camera = 1; camera <= viewer::kPaneCount; ++camera) {
    const std::string enable = "bEnableCam" + std::to_string(camera);
    ok = ok && host.put(enable.c_str(), Variant::fromBool(wanted(run.options, camera)));
    if (!wanted(run.options, camera)) continue;
    CameraWork w;
    w.camera = camera;
    w.jpg_done = recording.jpg.empty();
    w.bmp_done = recording.bmp.empty();
    run.work.push_back(std::move(w));
  }
  // The window exists before the address: the address property then runs the connect sequence,
  // which takes every form of address (credentials and port included).
  if (!ok || !run.widget->createControlWindow()) {
    std::fprintf(stderr, "kv4r_rec: cannot set up the live-view control\n");
    return false;
  }
  run.widget->viewer().observer = &run.observer;
  if (ServiceRun* service = run.service; service != nullptr) {
    if (service->has_credentials &&
        !(host.put("strUserID", Variant::fromString(service->credentials.user)) &&
          host.put("strUserPWD", Variant::fromString(service->credentials.password)))) {
      return false;
    }
    serviceAttach(*service, run.widget->viewer(), run.widget->decoding());
    run.observer.service = service;
  }
  return true;
}

// Sets the address, which connects; then checks the cameras and file names asked for against
// what the server has. False (said on stderr) when the run cannot go on.
bool connectToServer(RecordRun& run) {
  Host& host = *run.host;
  const viewer::ViewerWindow& view = run.widget->viewer();
  // The sequence's messages wait: a refused login or a foreign server is told by the reason line.
  run.boxes.hold();
  const bool ok = host.put("strIpAddr", Variant::fromString(run.options.url));
  run.boxes.release(view.connect_failure);
  if (!ok || host.text("strIpAddr").empty() || view.connect_failure.code != viewer::kConnectOk ||
      view.session == nullptr) {
    // The connect sequence's messages said what failed; the hint adds why.
    (void)host.put("strIpAddr", Variant::fromString(""));
    explainConnectFailure(view.connect_failure, run.options.url);
    return false;
  }
  // Cameras the server does not have are left out of the summary unless they were asked for.
  run.server_cameras = view.info.camera_count;
  std::vector<int> running_cameras;
  for (CameraWork& w : run.work) {
    if (w.camera > run.server_cameras) continue;
    running_cameras.push_back(w.camera);
    w.may_view = view.panes[w.camera - 1].allowed.load();
  }
  if (!checkAskedCameras(run.options.cameras, run.server_cameras) ||
      !outputNamesAreDistinct(run.recording, running_cameras)) {
    (void)host.put("strIpAddr", Variant::fromString(""));
    return false;
  }
  return true;
}

// " (camera 1 picture of 2026-12-13 09:23:38.41)" for a saved JPEG snapshot, which is the frame
// record itself; empty when the file does not read as one.
std::string snapshotOrigin(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> lead(formats::kRecordFixedSize);
  if (!file.read(reinterpret_cast<char*>(lead.data()), static_cast<std::streamsize>(lead.size())))
    return {};
  formats::FrameHeader header;
  if (formats::parseFrameHeader(lead, &header) != 1 || !formats::startsLikeRecord(lead)) return {};
  char text[96];
  std::snprintf(text, sizeof text, " (camera %d picture of %s.%02d)", header.camera_number,
                formats::formatStampSeconds(formats::RecordTime(header)).c_str(),
                header.hundredths);
  return text;
}

void takeJpegSnapshots(RecordRun& run) {
  for (CameraWork& w : run.work) {
    if (!w.flowing || w.jpg_done || w.jpg_attempts >= kJpegAttempts) continue;
    const std::string path = cameraPath(run.recording.jpg, w.camera);
    ++w.jpg_attempts;
    const int rc = run.host->save("SaveJpg", w.camera, path);
    if (rc == 1) run.made.push_back(path + snapshotOrigin(path));
    run.failed = run.failed || rc < 0;
    w.jpg_done = rc != 0;
  }
}

// Starts the camera's recordings with its first picture, so that a camera that sends none gets no
// file.
void startRecordings(RecordRun& run, CameraWork& w) {
  for (const auto& [method, pattern, extension] :
       {std::tuple{"RecMovieVrx", run.recording.vrx, ".vrx"},
        std::tuple{"RecMovieAvi", run.recording.avi, ".avi"}}) {
    if (pattern.empty()) continue;
    const std::string path = cameraPath(pattern, w.camera);
    const std::string final_path = formats::replaceExtension(path, extension);
    const std::vector<Leftover> leftovers = leftoversFor(path, final_path);
    if (run.host->record(method, w.camera, path) != 1) {
      // Names that two outputs share were refused before the run began.
      std::string hint;
      if (viewer::workingFileLockedByARecording(path)) {
        hint = " (another program is recording into " + viewer::recordingTempPath(path) + ")";
      } else if (const std::string problem = folderProblem(path); !problem.empty()) {
        hint = " (its folder " + folderOf(path) + ": " + problem + ")";
      } else {
        // The folder looks writable, yet the file was refused (a system folder, a full disk...).
        for (const std::string& temp : {viewer::recordingTempPath(path), final_path + ".tmp"}) {
          if (const std::string why = createProblem(temp); !why.empty()) {
            hint = " (cannot create its working file " + temp + ": " + why + ")";
            break;
          }
        }
      }
      std::fprintf(stderr, "kv4r_rec: cannot record camera %d to %s%s\n", w.camera, path.c_str(),
                   hint.c_str());
      run.failed = true;
      continue;
    }
    reportKeptLeftovers(leftovers);
    // The control keeps an existing file and leaves the new recording in its working file; say so
    // now rather than only at the end.
    if (exists(final_path)) {
      std::fprintf(stderr,
                   "kv4r_rec: %s exists already and is left as it is; the recording of camera %d "
                   "stays in its working file\n",
                   final_path.c_str(), w.camera);
    }
    w.recordings.push_back({final_path, std::strcmp(extension, ".avi") == 0, {}, false});
  }
}

// Gives each recording that ended its end, as the control reported it.
void collectEnds(RecordRun& run) {
  for (viewer::RecordingEnd& end : run.observer.takeEnds()) {
    for (CameraWork& w : run.work) {
      if (w.camera != end.camera_index + 1) continue;
      for (Recording& r : w.recordings) {
        if (r.avi == end.avi && !r.end) {
          r.end = std::move(end);
          break;
        }
      }
    }
  }
}

// A recording that stops during the run (a full disk, the file-size limit) is news at once, not
// at the end of a long run. True when recordings were started and none is left running while no
// camera has yet to start its own: the run then ends.
bool reportEarlyEnds(RecordRun& run) {
  collectEnds(run);
  int running = 0;
  int stopped = 0;
  for (CameraWork& w : run.work) {
    for (Recording& r : w.recordings) {
      if (r.end && r.end->failure.code != 0 && !r.announced) {
        r.announced = true;
        std::fprintf(stderr,
                     "kv4r_rec: the recording of camera %d into %s stopped: %s; what it recorded "
                     "is kept\n",
                     w.camera, r.final_path.c_str(), failureReason(r.end->failure));
      }
      ++(r.end ? stopped : running);
    }
  }
  const bool more_to_start = std::any_of(
      run.work.begin(), run.work.end(),
      [&](const CameraWork& w) { return !w.flowing && w.camera <= run.server_cameras; });
  return stopped > 0 && running == 0 && !more_to_start;
}

bool limitReached(const RecordRun& run, std::chrono::steady_clock::time_point now) {
  const RecOptions& o = run.options;
  return (o.frames > 0 && run.observer.total.load() >= o.frames) ||
         (o.seconds > 0 && now - run.start >= std::chrono::duration<double>(o.seconds));
}

// One step of the host's work on the window thread; quits the event loop when the run ends.
void step(RecordRun& run, RecProgress& progress) {
  const auto now = std::chrono::steady_clock::now();
  // A run without limits takes a refused login and logs in again later.
  const bool waits = run.service != nullptr && run.service->never_stop;
  if (run.service != nullptr) {
    serviceStep(*run.service, now, run.observer.frames, run.observer.login_refused);
    run.failed = run.failed || run.service->give_up;
  }
  const bool refused =
      (!waits && run.observer.login_refused.load()) || run.observer.key_refused.load();
  if (run.failed || refused || stopRequested() || limitReached(run, now)) {
    // A run that reached its limit first takes the JPEG snapshots still due of cameras that send.
    if (!run.failed && !refused && !stopRequested()) takeJpegSnapshots(run);
    QCoreApplication::quit();
    return;
  }
  for (CameraWork& w : run.work) {
    if (!w.flowing && run.host->hasPicture(w.camera)) {
      w.flowing = true;
      if (run.service == nullptr || !run.service->segmented) startRecordings(run, w);
    }
    if (w.flowing && !w.bmp_done) {
      const std::string path = cameraPath(run.recording.bmp, w.camera);
      const int rc = run.host->save("SaveBmp", w.camera, path);
      if (rc == 1) run.made.push_back(path);
      run.failed = run.failed || rc < 0;
      w.bmp_done = rc != 0;
    }
  }
  // SaveJpg waits for the camera's next frame, and this thread with it: the JPEG snapshots wait
  // until every camera that may send does (and so records), or a while has passed, so that a slow
  // camera does not hold up the start of the others' recordings.
  const bool awaiting_first_picture =
      std::any_of(run.work.begin(), run.work.end(),
                  [](const CameraWork& w) { return !w.flowing && w.may_view; }) &&
      now - run.start < kFirstPictureWait;
  if (!awaiting_first_picture) takeJpegSnapshots(run);
  if (reportEarlyEnds(run)) {
    std::fprintf(stderr, "kv4r_rec: no recording is left running; the run ends\n");
    run.failed = true;
  }
  // A run without limits says how it goes in the service's summary line instead.
  if (run.service == nullptr || !run.service->never_stop) {
    progress.tick(now, run.observer.total.load());
  }
}

// Stop requests first, then the end of the session, which finishes every recording; then the
// control goes.
void stopControl(RecordRun& run) {
  run.observer.ending = true;
  for (const CameraWork& w : run.work) {
    for (const Recording& r : w.recordings) {
      (void)run.host->record(r.avi ? "RecMovieAvi" : "RecMovieVrx", w.camera, "");
    }
  }
  if (!run.observer.login_refused.load()) (void)run.host->put("strIpAddr", Variant::fromString(""));
  collectEnds(run);
  run.host.reset();
  run.widget = nullptr;
  run.control.reset();
  (void)viewer::unregisterVidletControl(platform::ControlRegistry::instance());
}

// What became of one recording, said on stderr when it is not a whole file under its name.
void reportRecording(RecordRun& run, int camera, const Recording& r) {
  if (!r.end) {
    std::fprintf(stderr, "kv4r_rec: the recording of camera %d into %s did not end\n", camera,
                 r.final_path.c_str());
    run.failed = true;
    return;
  }
  const viewer::RecordingEnd& end = *r.end;
  if (end.failure.code != 0) {
    // What was written before is kept (and listed below when it got its name).
    if (!r.announced) {
      std::fprintf(stderr, "kv4r_rec: the recording of camera %d into %s %s: %s\n", camera,
                   r.final_path.c_str(),
                   end.failure.at_finish ? "could not be finished" : "ended early",
                   failureReason(end.failure));
    }
    run.failed = true;
  }
  if (end.frames == 0) {
    // The recording began with a picture that it does not hold and no later frame came; the
    // control makes no file of it.
    std::fprintf(stderr, "kv4r_rec: no frame of camera %d was recorded into %s\n", camera,
                 r.final_path.c_str());
    run.failed = true;
  } else if (end.left_in.empty()) {
    run.made.push_back(r.final_path);
  } else {
    std::fprintf(stderr,
                 "kv4r_rec: the recording of camera %d did not end as %s; its frames are in %s\n",
                 camera, r.final_path.c_str(), end.left_in.c_str());
    run.failed = true;
  }
}

// The frames per camera and the files made on stdout, what is missing on stderr. The exit status.
int reportRun(RecordRun& run) {
  run.observer.reportLinkAtEnd();
  const RunObserver& seen = run.observer;
  const bool refused = seen.login_refused.load() || seen.key_refused.load();
  const bool asked = !run.options.cameras.empty();
  // Frames are counted as they reach the control; a small --frames can end the run before a
  // camera's first picture, with which its recordings and snapshots begin.
  const bool limit_reached = run.options.frames > 0 && seen.total.load() >= run.options.frames;
  const char* limit_came_first = "the frame limit (--frames) came before";
  bool any_flowing = false;
  bool barred = false;  // a camera asked for that the user may not view was named
  for (const CameraWork& w : run.work) {
    if (!asked && w.camera > run.server_cameras) continue;
    const long long unusable = seen.unusable[w.camera - 1].load();
    if (unusable > 0) {
      std::printf("camera %d: %lld frames, %lld dropped as damaged\n", w.camera,
                  seen.frames[w.camera - 1].load(), unusable);
    } else {
      std::printf("camera %d: %lld frames\n", w.camera, seen.frames[w.camera - 1].load());
    }
    any_flowing = any_flowing || w.flowing;
    for (const Recording& r : w.recordings) reportRecording(run, w.camera, r);
    if (!w.flowing && asked) {
      if (w.camera <= run.server_cameras && !w.may_view) {
        std::fprintf(stderr, "kv4r_rec: the server does not let this user view camera %d\n",
                     w.camera);
        barred = true;
      } else if (limit_reached && seen.frames[w.camera - 1].load() > 0) {
        std::fprintf(stderr, "kv4r_rec: %s the first picture of camera %d\n", limit_came_first,
                     w.camera);
      } else {
        std::fprintf(stderr, "kv4r_rec: no pictures from camera %d\n", w.camera);
      }
      run.failed = true;
    } else if (w.flowing && (!w.jpg_done || !w.bmp_done)) {
      std::fprintf(stderr, "kv4r_rec: no snapshot of camera %d\n", w.camera);
      run.failed = true;
    }
  }
  if (!any_flowing && !refused && !barred) {
    if (limit_reached) {
      std::fprintf(stderr, "kv4r_rec: %s any picture; nothing was recorded or saved\n",
                   limit_came_first);
    } else {
      std::fprintf(stderr, "kv4r_rec: no pictures came\n");
    }
    run.failed = true;
  }
  for (const std::string& path : run.made) std::printf("file: %s\n", path.c_str());
  return refused || run.failed ? 1 : 0;
}

}  // namespace

std::vector<CLI::Option*> addRecordingOptions(CLI::App& app, RecordingOptions& recording) {
  std::vector<CLI::Option*> outputs = {
      app.add_option("--vrx", recording.vrx,
                     "record each camera to a clip; %c stands for the camera number"),
      app.add_option("--avi", recording.avi, "record each camera to an AVI file; %c as for --vrx"),
      app.add_option("--jpg", recording.jpg,
                     "save one JPEG snapshot per camera once pictures flow; %c as for --vrx"),
      app.add_option("--bmp", recording.bmp,
                     "save one bitmap snapshot per camera once pictures flow; %c as for --vrx")};
  app.add_option("--key", recording.key, "the key of protected frames (answers the key request)")
      ->each([&recording](const std::string&) { recording.key_given = true; });
  return outputs;
}

bool recordingRequested(const RecordingOptions& r) {
  return !r.vrx.empty() || !r.avi.empty() || !r.jpg.empty() || !r.bmp.empty();
}

std::string cameraPath(const std::string& pattern, int camera) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'c') {
      out += std::to_string(camera);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

int runRecRecord(const RecOptions& options, const RecordingOptions& recording) {
  // First, while the process has one thread (its log may go through a helper process); it goes
  // last, after every message of the run.
  std::unique_ptr<ServiceRun> service;
  if (const int rc = serviceCreate(options, recording, &service); rc != 1) return rc;
  if (const int rc = servicePrepare(*service); rc != 1) return rc;
  if (!snapshotsClearOfWorkingFiles(recording, options.cameras)) return 1;
  useOffscreenPlatform();
  qt_handler = qInstallMessageHandler(quietRuntimeDirNotice);
  static int argc = 1;
  static char name[] = "kv4r_rec";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  RecordRun run(options, recording);
  run.service = service.get();
  if (!createControl(run) || !configureControl(run)) return 1;
  installStopSignals();
  // A run that waits for its server logs in again through the same steps.
  service->reconnect = [&run] {
    if (!run.host->text("strIpAddr").empty()) {
      (void)run.host->put("strIpAddr", Variant::fromString(""));
    }
    if (connectToServer(run)) return 1;
    return run.widget->viewer().connect_failure.code != viewer::kConnectOk ? 0 : -1;
  };
  if (!connectToServer(run) &&
      !serviceWaitsForServer(*service, run.widget->viewer().connect_failure,
                             std::chrono::steady_clock::now())) {
    return 1;
  }

  run.start = std::chrono::steady_clock::now();
  RecProgress progress(run.start);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&run, &progress] { step(run, progress); });
  tick.start(kTick_ms);
  QApplication::exec();
  tick.stop();

  serviceStopping(*service);
  stopControl(run);
  const int status = reportRun(run);
  return serviceFinish(*service, run.observer.frames) != 0 ? 1 : status;
}

}  // namespace kv4r::tools
