/*
 * Reads a simulator scenario from JSON and checks it. loadScenario reads the file and passes its
 * text and folder to parseScenario. parseScenario reads the top-level keys with an ObjectReader,
 * then cameras, faults and rights through their own parsers, and runs checkScenario without
 * requiring a key. ObjectReader keeps only the first error, written as a dotted path such as
 * "cameras[0].fps: ...", and refuses keys nobody asked for. validateScenario repeats the checks
 * with the key required and pads the cameras up to camera_count. Failures return kSimErrScenario
 * with the message in *error; success returns 1.
 */
#include "sim/scenario.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/sim_codes.h"

namespace kv4r::sim {
namespace {

using nlohmann::json;

// A bound as a person writes it: "1000", "0.5", not "1000.000000".
std::string shortText(double value) {
  // The stream's default formatting drops trailing zeros, so 1000.0 prints as "1000" and 0.5 as
  // "0.5".
  std::ostringstream out;
  out << value;
  return out.str();
}

// A reader over one JSON object that records the first error and rejects unknown keys.
class ObjectReader {
 public:
  ObjectReader(const json& object, std::string where, std::string* error)
      : object_(object), where_(std::move(where)), error_(error) {}

  bool ok() const { return ok_; }

  // Only the first failure's text is kept; later failures only keep ok_ false. It always returns
  // false, so a caller can return its result directly.
  bool fail(const std::string& key, const std::string& what) {
    if (ok_) *error_ = where_ + key + ": " + what;
    ok_ = false;
    return false;
  }

  const json* find(const std::string& key) {
    // The key counts as asked for even when it is absent, so rejectUnknown accepts every key that
    // was looked up.
    seen_.push_back(key);
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  // Integers may be JSON numbers or strings such as "0x1234".
  void integer(const std::string& key, std::int64_t low, std::int64_t high, std::int64_t* value) {
    const json* v = find(key);
    // Once one key has failed, later keys are still marked as seen but are not read, so their
    // targets keep their earlier values.
    if (!v || !ok_) return;
    std::int64_t parsed = 0;
    if (v->is_number_integer()) {
      parsed = v->get<std::int64_t>();
    } else if (v->is_string()) {
      const std::string text = v->get<std::string>();
      char* end = nullptr;
      errno = 0;
      // Base 0 lets strtoll read "0x1234" as hex and a leading 0 as octal ("010" is 8); anything
      // else is decimal. errno reports overflow.
      parsed = std::strtoll(text.c_str(), &end, 0);
      // Requiring *end to be the terminator refuses trailing text such as "12ms". Empty text is
      // refused because strtoll would read it as 0.
      if (text.empty() || *end != '\0' || errno != 0) {
        fail(key, "not a number: \"" + text + "\"");
        return;
      }
    } else {
      fail(key, "must be an integer");
      return;
    }
    if (parsed < low || parsed > high) {
      fail(key, "must lie between " + std::to_string(low) + " and " + std::to_string(high));
      return;
    }
    *value = parsed;
  }

  void integer(const std::string& key, std::int64_t low, std::int64_t high, int* value) {
    // Starting from the current value means an absent key leaves *value unchanged. The narrowing
    // cast back to int relies on the caller's bounds fitting an int.
    std::int64_t wide = *value;
    integer(key, low, high, &wide);
    *value = static_cast<int>(wide);
  }

  void number(const std::string& key, double low, double high, double* value) {
    const json* v = find(key);
    if (!v || !ok_) return;
    if (!v->is_number()) {
      fail(key, "must be a number");
      return;
    }
    const double parsed = v->get<double>();
    // Written as a negation so that NaN, which fails both comparisons, is also refused.
    if (!(parsed >= low && parsed <= high)) {
      fail(key, "must lie between " + shortText(low) + " and " + shortText(high));
      return;
    }
    *value = parsed;
  }

  void boolean(const std::string& key, bool* value) {
    const json* v = find(key);
    if (!v || !ok_) return;
    if (!v->is_boolean()) {
      fail(key, "must be true or false");
      return;
    }
    *value = v->get<bool>();
  }

  void text(const std::string& key, std::size_t max_length, std::string* value) {
    const json* v = find(key);
    if (!v || !ok_) return;
    if (!v->is_string()) {
      fail(key, "must be a text");
      return;
    }
    std::string parsed = v->get<std::string>();
    if (parsed.size() > max_length) {
      fail(key, "longer than " + std::to_string(max_length) + " characters");
      return;
    }
    // The explicit length 4 keeps the zero byte in the set; a plain literal would end at it.
    if (parsed.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos) {
      fail(key, "must not hold a double quote, a line break or a zero byte");
      return;
    }
    *value = std::move(parsed);
  }

  // After all known keys were asked for: any other key is a mistake in the file.
  void rejectUnknown() {
    if (!ok_) return;
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      bool known = false;
      // A key counts as known if any find call asked for it.
      for (const std::string& k : seen_) known = known || k == it.key();
      if (!known) {
        fail(it.key(), "unknown key");
        return;
      }
    }
  }

 private:
  const json& object_;
  std::string where_;
  std::string* error_;
  std::vector<std::string> seen_;
  bool ok_ = true;
};

// The parser's own words from "line L, column C: ..." on, without the exception's prefix.
std::string parseErrorPlace(const std::string& what) {
  // Everything before the first "line " is dropped; a message without it is returned whole.
  const auto at = what.find("line ");
  return at == std::string::npos ? what : what.substr(at);
}

bool parseSize(const std::string& text, int* width, int* height) {
  int w = 0;
  int h = 0;
  char x = 0;
  std::istringstream in(text);
  // Reads width, a separator character and height, as in "352x240". in.eof() refuses trailing text
  // such as "352x240px"; checkScenario limits the values later.
  if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || !in.eof()) return false;
  *width = w;
  *height = h;
  return true;
}

std::string resolvePath(const std::string& path, const std::string& base_folder) {
  std::filesystem::path p(path);
  // Relative paths are resolved against the scenario file's folder. With no folder, as when
  // parseScenario is given "", they stay as written.
  if (p.is_absolute() || base_folder.empty()) return path;
  return (std::filesystem::path(base_folder) / p).string();
}

bool parseCamera(const json& object, int number, const std::string& base_folder,
                 CameraScenario* camera, std::string* error) {
  // number counts from 1 for the default name "Camera N", but the error path uses the array index,
  // so number 1 gives "cameras[0].".
  const std::string where = "cameras[" + std::to_string(number - 1) + "].";
  if (!object.is_object()) {
    *error = where.substr(0, where.size() - 1) + ": must be an object";
    return false;
  }
  ObjectReader r(object, where, error);
  camera->name = "Camera " + std::to_string(number);
  // A JSON null removes the name entirely, while an absent key keeps the default "Camera N".
  if (const json* name = r.find("name")) {
    if (name->is_null()) {
      camera->name.reset();
    } else {
      std::string text;
      r.text("name", 127, &text);
      camera->name = text;
    }
  }
  // The size is read by hand because ObjectReader has no size reader. find still marks the key as
  // seen, and the r.ok() test keeps the first error.
  if (const json* size = r.find("size"); size && r.ok()) {
    if (!size->is_string() ||
        !parseSize(size->get<std::string>(), &camera->width, &camera->height)) {
      r.fail("size", "must be a text such as \"352x240\"");
    }
  }
  r.integer("mode", 0, 3, &camera->mode);
  r.number("fps", 0, 1000, &camera->fps);
  r.integer("quality", 1, 100, &camera->quality);
  r.integer("quant_factor", 1, 4, &camera->quant_factor);
  r.integer("ring_size", 1, 64, &camera->ring_size);
  std::string folder;
  std::string clip;
  r.text("jpeg_folder", 4096, &folder);
  r.text("clip", 4096, &clip);
  r.rejectUnknown();
  if (!r.ok()) return false;
  // Giving both sources is an error; giving neither leaves source and path at their defaults.
  if (!folder.empty() && !clip.empty()) {
    *error = where + "clip: a camera takes either jpeg_folder or clip";
    return false;
  }
  if (!folder.empty()) {
    camera->source = PictureSource::kJpegFolder;
    camera->path = resolvePath(folder, base_folder);
  } else if (!clip.empty()) {
    camera->source = PictureSource::kClip;
    camera->path = resolvePath(clip, base_folder);
  }
  return true;
}

bool parseFaults(const json& object, FaultScenario* faults, std::string* error) {
  if (!object.is_object()) {
    *error = "faults: must be an object";
    return false;
  }
  ObjectReader r(object, "faults.", error);
  r.integer("only_stream", 0, 1000000, &faults->only_stream);
  r.integer("close_after_frames", 0, 100000000, &faults->close_after_frames);
  r.boolean("close_mid_record", &faults->close_mid_record);
  r.integer("stall_after_frames", 0, 100000000, &faults->stall_after_frames);
  r.integer("stall_ms", 0, 600000, &faults->stall_ms);
  r.boolean("split_first_boundary", &faults->split_first_boundary);
  r.integer("split_pause_ms", 0, 10000, &faults->split_pause_ms);
  r.boolean("random_pieces", &faults->random_pieces);
  r.integer("piece_max_bytes", 1, 65536, &faults->piece_max_bytes);
  // A 64-bit temporary holds the whole range 0 to 0xFFFFFFFF, which the int overload cannot,
  // before it is narrowed to the unsigned seed.
  std::int64_t seed = faults->random_seed;
  r.integer("random_seed", 0, 0xFFFFFFFFLL, &seed);
  faults->random_seed = static_cast<std::uint32_t>(seed);
  r.boolean("page_without_boundary", &faults->page_without_boundary);
  r.integer("other_model_on_connection", 0, 100000000, &faults->other_model_on_connection);
  r.boolean("zero_content_length", &faults->zero_content_length);
  r.integer("no_end_marker_every", 0, 100000000, &faults->no_end_marker_every);
  r.integer("cut_scan_every", 0, 100000000, &faults->cut_scan_every);
  r.rejectUnknown();
  return r.ok();
}

// A rights value: null, or four numbers (see ObjectReader::integer).
bool parseRights(const json& value, const std::string& where,
                 std::optional<std::vector<std::int64_t>>* rights, std::string* error) {
  // A null value means no rights values at all.
  if (value.is_null()) {
    rights->reset();
    return true;
  }
  if (!value.is_array() || value.size() != 4) {
    *error = where + ": must be an array of four values, or null";
    return false;
  }
  std::vector<std::int64_t> values(4, 0);
  // The four elements are copied into an object under PROPERTY0 to PROPERTY3, so ObjectReader's
  // integer parsing, hex strings included, can be reused. Errors then read, for example,
  // "rights.PROPERTY2: ...".
  json wrapper = json::object();
  for (int i = 0; i < 4; ++i) wrapper["PROPERTY" + std::to_string(i)] = value[i];
  ObjectReader reader(wrapper, where + ".", error);
  for (int i = 0; i < 4; ++i) {
    // The range covers both signed and unsigned 32-bit values, from -0x80000000 to 0xFFFFFFFF.
    reader.integer("PROPERTY" + std::to_string(i), -0x80000000LL, 0xFFFFFFFFLL, &values[i]);
  }
  if (!reader.ok()) return false;
  *rights = values;
  return true;
}

bool isRebuildSize(int width, int height) {
  for (const PictureSize& s : rebuildSizes()) {
    if (s.width == width && s.height == height) return true;
  }
  return false;
}

}  // namespace

const std::vector<PictureSize>& rebuildSizes() {
  static const std::vector<PictureSize> sizes = {{176, 112}, {176, 144}, {352, 112}, {352, 144},
                                                 {352, 240}, {352, 288}, {704, 240}, {704, 288},
                                                 {704, 480}, {704, 576}};
  return sizes;
}

bool usesLinuxVariant(const Scenario& scenario) {
  // Both conditions must hold: kernel_version at least 768 and os_type exactly "LINUX".
  return scenario.kernel_version >= 768 && scenario.os_type == "LINUX";
}

Scenario defaultScenario() {
  Scenario scenario;
  std::string ignored;
  (void)validateScenario(&scenario, &ignored);
  return scenario;
}

namespace {

// validateScenario; with `key_needed` false a camera in mode 2 or 3 may still lack its key.
int checkScenario(Scenario* s, std::string* error, bool key_needed) {
  // The checks run in order, and the first failure ends the check.
  auto bad = [&](const std::string& why) {
    *error = why;
    return kSimErrScenario;
  };
  if (s->model < 0 || s->model > 0xFFFF) return bad("model: must lie between 0 and 0xFFFF");
  if (s->camera_count < 0 || s->camera_count > 16) {
    return bad("camera_count: must lie between 0 and 16");
  }
  // Fewer entries than camera_count are allowed. The loop below adds the rest, so one entry with
  // camera_count 3 adds "Camera 2" and "Camera 3".
  if (static_cast<int>(s->cameras.size()) > s->camera_count) {
    return bad("cameras: more entries than camera_count");
  }
  if (s->key.size() > 8) return bad("key: at most 8 characters");
  // 0 turns the refresh off; values from 1 to 99 are refused.
  if (s->clock_refresh_ms != 0 && s->clock_refresh_ms < 100) {
    return bad("clock_refresh_ms: 0 (never) or at least 100");
  }
  while (static_cast<int>(s->cameras.size()) < s->camera_count) {
    CameraScenario camera;
    camera.name = "Camera " + std::to_string(s->cameras.size() + 1);
    s->cameras.push_back(camera);
  }
  if (s->rights && s->rights->size() != 4) return bad("rights: must hold four values or be null");
  const bool linux_variant = usesLinuxVariant(*s);
  for (std::size_t i = 0; i < s->cameras.size(); ++i) {
    const CameraScenario& c = s->cameras[i];
    const std::string where = "cameras[" + std::to_string(i) + "].";
    if (c.width < 16 || c.width > 720 || c.height < 16 || c.height > 576) {
      return bad(where + "size: between 16x16 and 720x576");
    }
    // Any mode other than 0 needs one of rebuildSizes. For example, 320x240 passes the bounds
    // above but fails here.
    if (c.mode != 0 && !isRebuildSize(c.width, c.height)) {
      return bad(where +
                 "size: coding modes 1 to 3 need one of the rebuild sizes "
                 "(176x112 ... 704x576)");
    }
    // Among the rebuild sizes, width 352 with height at most 144 means exactly 352x112 and
    // 352x144.
    if ((c.mode == 2 || c.mode == 3) && linux_variant && c.width == 352 && c.height <= 144) {
      return bad(where +
                 "size: a LINUX server cannot describe 352x112 or 352x144 in modes 2 and 3");
    }
    if (key_needed && (c.mode == 2 || c.mode == 3) && s->key.empty()) {
      return bad(where + "mode: modes 2 and 3 need a key (--key or \"key\")");
    }
    if (c.source == PictureSource::kClip && c.mode != 0) {
      return bad(where + "mode: a clip is replayed unchanged, so its camera must use mode 0");
    }
  }
  return 1;
}

}  // namespace

int validateScenario(Scenario* s, std::string* error) {
  return checkScenario(s, error, true);
}

int parseScenario(const std::string& json_text, const std::string& base_folder, Scenario* out,
                  std::string* error) {
  json root;
  try {
    root = json::parse(json_text);
  } catch (const json::parse_error& e) {
    *error = "not valid JSON (" + parseErrorPlace(e.what()) + ")";
    return kSimErrScenario;
  } catch (const json::exception& e) {
    // A number beyond the range of a double is refused with an out_of_range exception.
    *error = std::string("not valid JSON (") + e.what() + ")";
    return kSimErrScenario;
  }
  // The comma operator stores the message and then returns the code.
  if (!root.is_object()) return *error = "the top level must be an object", kSimErrScenario;
  Scenario s;
  ObjectReader r(root, "", error);
  r.integer("model", 0, 0xFFFF, &s.model);
  r.integer("kernel_version", 0, 0x7FFFFFFF, &s.kernel_version);
  r.text("os_type", 15, &s.os_type);
  r.integer("camera_count", 0, 16, &s.camera_count);
  r.integer("digital_inputs", 0, 1000, &s.digital_inputs);
  r.integer("digital_outputs", 0, 1000, &s.digital_outputs);
  r.text("camera_model", 64, &s.camera_model);
  r.text("serial_number", 64, &s.serial_number);
  r.text("server_name", 127, &s.server_name);
  r.text("key", 8, &s.key);
  r.integer("clock_refresh_ms", 0, 3600000, &s.clock_refresh_ms);
  // These four are only located here and parsed after rejectUnknown, so an unknown top-level key
  // is reported before any error inside them.
  const json* rights = r.find("rights");
  const json* user_rights = r.find("user_rights");
  const json* cameras = r.find("cameras");
  const json* faults = r.find("faults");
  r.rejectUnknown();
  if (!r.ok()) return kSimErrScenario;
  if (cameras) {
    if (!cameras->is_array()) return *error = "cameras: must be an array", kSimErrScenario;
    for (std::size_t i = 0; i < cameras->size(); ++i) {
      CameraScenario camera;
      // Parsing stops at the first bad camera; parseCamera has already written its message.
      if (!parseCamera((*cameras)[i], static_cast<int>(i) + 1, base_folder, &camera, error)) {
        return kSimErrScenario;
      }
      s.cameras.push_back(camera);
    }
  }
  if (faults && !parseFaults(*faults, &s.faults, error)) return kSimErrScenario;
  if (rights && !parseRights(*rights, "rights", &s.rights, error)) return kSimErrScenario;
  if (user_rights) {
    if (!user_rights->is_object())
      return *error = "user_rights: must be an object", kSimErrScenario;
    for (auto it = user_rights->begin(); it != user_rights->end(); ++it) {
      std::optional<std::vector<std::int64_t>> values;
      if (!parseRights(*it, "user_rights." + it.key(), &values, error)) return kSimErrScenario;
      s.user_rights[it.key()] = values;
    }
  }
  // The key of modes 2 and 3 may come from elsewhere (kv4r_sim's --key); validateScenario, which
  // the server runs before it starts, asks for it once the scenario is complete.
  const int rc = checkScenario(&s, error, false);
  if (rc < 0) return rc;
  *out = std::move(s);
  return 1;
}

int loadScenario(const std::string& path, Scenario* scenario, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return *error = "cannot read " + path, kSimErrScenario;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return *error = "cannot read " + path, kSimErrScenario;
  // The parent folder becomes the base for relative jpeg_folder and clip paths. A bare file name
  // gives an empty folder, so those paths stay relative to the working directory.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int rc = parseScenario(text.str(), folder, scenario, error);
  // The path is put in front of every failure message, including the ones from parsing.
  if (rc < 0) *error = path + ": " + *error;
  return rc;
}

}  // namespace kv4r::sim
