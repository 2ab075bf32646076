/*
 * Keeps a control's properties as an ordered list of name/text pairs and writes them as escaped
 * `name=value` lines. write turns any Variant into text (bytes as hex) and replaces an entry with
 * the same name, compared without regard to case. read parses the stored text back through a
 * string Variant. fromText keeps duplicate lines as they are, and readText searches from the end
 * so the last one wins. saveFile goes through replaceFileContents, so a failed save leaves the
 * earlier file.
 */
#include "platform/property_bag.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/dispatch.h"
#include "platform/file_moves.h"

namespace kv4r::platform {

const char* bagCodeName(BagCode code) {
  if (code >= 0) return "ok";
  switch (code) {
    case kBagReadFailed:
      return "property bag cannot be read";
    case kBagWriteFailed:
      return "property bag cannot be written";
    default:
      return "unknown code";
  }
}

std::string escapeBagText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Values need no escape for '=', because reading splits each line at its first '=' only.
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescapeBagText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end of the text is copied as it stands.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[i + 1];
    if (next == '\\') {
      out += '\\';
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else {
      // For backslash followed by 't', the backslash is pushed here and i is not advanced, so the
      // next pass copies the 't'.
      out += '\\';
      continue;  // keep the unknown escape; the next character is copied on its own
    }
    ++i;
  }
  return out;
}

void PropertyBag::writeText(std::string_view name, std::string text) {
  for (auto& entry : entries_) {
    // A replaced entry keeps its position and the spelling of the name it was first written with.
    if (memberNamesEqual(entry.first, name)) {
      entry.second = std::move(text);
      return;
    }
  }
  entries_.emplace_back(std::string(name), std::move(text));
}

void PropertyBag::write(std::string_view name, const Variant& value) {
  if (value.type() == VarType::Bytes) {
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : value.bytesValue()) {
      // Two lowercase hex digits per byte, high nibble first, so the byte 0xA5 becomes "a5".
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
    writeText(name, std::move(text));
    return;
  }
  Variant text;
  // A value that does not convert is dropped without a word, and any earlier entry under that name
  // stays as it was.
  if (convertVariant(value, VarType::String, text) != kVariantOk) return;
  writeText(name, text.stringValue());
}

std::optional<std::string> PropertyBag::readText(std::string_view name) const {
  // The last line with a name counts, as it would after reading the lines one by one.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (memberNamesEqual(it->first, name)) return it->second;
  }
  return std::nullopt;
}

std::optional<Variant> PropertyBag::read(std::string_view name, VarType type) const {
  const std::optional<std::string> text = readText(name);
  if (!text) return std::nullopt;
  Variant out;
  // Parsing follows convertVariant's string rules. For example, "yes" reads as true for Bool, and
  // " 42 " reads as 42 for I4.
  if (convertVariant(Variant::fromString(*text), type, out) != kVariantOk) return std::nullopt;
  return out;
}

std::string PropertyBag::toText() const {
  std::string out;
  // Lines come out in entries_ order. Only values are escaped, not names.
  for (const auto& [name, text] : entries_) {
    out += name;
    out += '=';
    out += escapeBagText(text);
    out += '\n';
  }
  return out;
}

PropertyBag PropertyBag::fromText(std::string_view text) {
  PropertyBag bag;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed is still read, and then the remaining text is empty.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A carriage return that was escaped inside a value arrives as backslash-r, so only a real
    // line-end CR is stripped here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // written on another system
    const std::size_t eq = line.find('=');
    // Lines without '=' and lines with an empty name ("=x") are skipped. "a=" stores an empty
    // text.
    if (eq == std::string_view::npos || eq == 0) continue;
    // Duplicate names are appended rather than merged.
    bag.entries_.emplace_back(std::string(line.substr(0, eq)),
                              unescapeBagText(line.substr(eq + 1)));
  }
  return bag;
}

int PropertyBag::saveFile(const std::filesystem::path& path) const {
  const std::string text = toText();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  return replaceFileContents(path.string(), bytes) ? kBagOk : kBagWriteFailed;
}

int PropertyBag::loadFile(const std::filesystem::path& path, PropertyBag& bag) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kBagReadFailed;
  std::ostringstream text;
  // The whole file is read in binary mode, so carriage returns reach fromText unchanged.
  text << in.rdbuf();
  // Only a hard read error fails here. An empty file yields an empty bag.
  if (in.bad()) return kBagReadFailed;
  // `bag` is replaced only on success. On any failure the caller's bag is left as it was.
  bag = fromText(text.str());
  return kBagOk;
}

}  // namespace kv4r::platform
