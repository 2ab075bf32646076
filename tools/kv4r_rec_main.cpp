// kv4r_rec: the headless live view (server information, raw frame records, and recordings and
// snapshots through the live-view control).
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/trace.h"
#include "stream/server_address.h"
#include "tools/kv4r_rec.h"
#include "tools/kv4r_rec_record.h"
#include "tools/rec_service_options.h"

#if defined(__SANITIZE_ADDRESS__)
// The system's font configuration keeps a cache block for the life of the process once Qt has
// loaded fonts; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace {

// CLI11's own sign checks name a range up to the largest double in their messages; this one says
// plainly what is wrong.
CLI::Validator signCheck(bool zero_allowed) {
  return CLI::Validator(
      [zero_allowed](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        const bool number = !text.empty() && *end == '\0';
        if (number && (value > 0 || (zero_allowed && value == 0))) return {};
        return std::string(zero_allowed ? "must be 0 or more" : "must be above 0") + ", not " +
               text;
      },
      zero_allowed ? "NONNEGATIVE" : "POSITIVE");
}

// The control takes any address text (an empty one disconnects, a port is read as far as it is
// decimal and cut to 16 bits); on the command line those are mistakes, named before any connect.
CLI::Validator serverAddressCheck() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // A scheme other than http (any "name://"), and IPv6 addresses, are said to be such rather
        // than read as a bad port.
        if (const auto scheme = text.find("://");
            scheme != std::string::npos && text.compare(0, scheme + 3, "http://") != 0) {
          return "only http:// addresses are supported";
        }
        const std::string cleaned = kv4r::stream::cleanServerAddress(text);
        if (cleaned.find('[') != std::string::npos) return "IPv6 addresses are not supported";
        std::string_view address = cleaned;
        if (const auto at = address.find('@'); at != std::string_view::npos) {
          address.remove_prefix(at + 1);
        }
        const auto colon = address.find(':');
        // The text itself is not repeated: it may hold a password.
        if (address.substr(0, colon).empty()) return "it names no server";
        if (colon == std::string_view::npos) return {};
        const std::string_view port = address.substr(colon + 1);
        const bool digits = !port.empty() && port.size() <= 5 &&
                            port.find_first_not_of("0123456789") == std::string_view::npos;
        const long value = digits ? std::strtol(std::string(port).c_str(), nullptr, 10) : 0;
        if (value >= 1 && value <= 65535) return {};
        // The address ends at its first '/', so a '/' in a password leaves part of the password
        // where the port is read: that part is not shown.
        if (text.find('@') != std::string::npos && cleaned.find('@') == std::string::npos) {
          return "the port must be a number from 1 to 65535 (a user name or password with a '/' "
                 "cannot be given in the address)";
        }
        return "the port must be a number from 1 to 65535, not \"" + std::string(port) + "\"";
      },
      "ADDRESS");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kv4r_rec: connect to a video server as the live view does and record its cameras to "
      "clips (--vrx) and AVI files (--avi), take snapshots (--jpg, --bmp), write the raw frames "
      "it streams (--raw-dir) or print its information (--info)"};
  app.footer(
      "Examples:\n"
      "  kv4r_rec 127.0.0.1:8080 --cameras 1,2 --vrx cam%c.vrx --avi cam%c.avi "
      "--seconds 60\n"
      "  kv4r_rec http://ann:secret@127.0.0.1:8080/ --info\n"
      "  kv4r_rec 127.0.0.1:8080 --credentials login.txt --vrx 'rec/cam%c/%Y%m%d/%T.vrx' "
      "--segment 10m --keep-free 10% --status /run/kv4r_rec.json\n"
      "Without --seconds or --frames a run goes on until it is stopped: it logs in again after a "
      "refused login and waits for a server that is away.\n"
      "Ctrl-C (or a closed terminal) ends a run and finishes its files. The exit status is 0 only "
      "when everything asked for was done.");
  kv4r::tools::RecOptions options;
  bool info = false;
  bool verbose = false;
  app.add_option("URL", options.url,
                 "server address: [http://][user:password@]host[:port][/ignored path]")
      ->required()
      ->check(serverAddressCheck());
  auto* info_flag =
      app.add_flag("--info", info, "print server information, rights and camera names");
  auto* raw =
      app.add_option("--raw-dir", options.raw_dir,
                     "write every delivered frame record to this folder (created if missing)");
  app.add_option("--cameras", options.cameras, "cameras to stream, e.g. 1,3 (default: all)")
      ->delimiter(',')
      ->check(CLI::Range(1, 4));
  auto* frames =
      app.add_option("--frames", options.frames, "stop after N records")->check(signCheck(false));
  auto* seconds =
      app.add_option("--seconds", options.seconds, "stop after S seconds")->check(signCheck(false));
  frames->excludes(seconds);
  app.add_option("--server-id", options.server_id, "module number of the server (iSvrID)")
      ->check(signCheck(true));
  app.add_option("--pause-time", options.pause_time,
                 "pause time sent with the stream, 0 to 490 (larger values become 490)")
      ->check(CLI::Range(0, 100000));
  app.add_flag("--verbose", verbose,
               "print the diagnostic traces, and the server's answer when a connect fails");
  info_flag->excludes(raw);
  kv4r::tools::RecordingOptions recording;
  // A run does one of the three; files asked for beside the other two would silently not be made.
  for (CLI::Option* output : kv4r::tools::addRecordingOptions(app, recording)) {
    info_flag->excludes(output);
    raw->excludes(output);
  }
  for (CLI::Option* service : kv4r::tools::addServiceOptions(app, recording.service)) {
    info_flag->excludes(service);
    raw->excludes(service);
  }
  CLI11_PARSE(app, argc, argv);
  kv4r::platform::setTraceEnabled(verbose);
  options.verbose = verbose;
  // Output that nobody reads any more (a closed pipe, "| head") must not end a run before it has
  // finished its files: the write fails and the run goes on.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit (ulimit -f): the write that would pass it fails, the recording stops
  // with what it holds, and the others go on.
  std::signal(SIGXFSZ, SIG_IGN);

  if (info) return kv4r::tools::runRecInfo(options);
  if (!options.raw_dir.empty()) return kv4r::tools::runRecRaw(options);
  if (kv4r::tools::recordingRequested(recording)) {
    return kv4r::tools::runRecRecord(options, recording);
  }
  std::fprintf(stderr, "kv4r_rec: give --info, --raw-dir DIR or a recording (see --help)\n");
  return 2;
}
