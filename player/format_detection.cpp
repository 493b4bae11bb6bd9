/*
 * Decides which model format a block of bytes holds, and checks whether PLY and OFF headers claim
 * more elements than the bytes can hold. Detection is a chain of tests in which the first match
 * wins, so their order matters: binary signatures come first, then keywords in a cleaned-up text
 * head, and the loose OBJ test last. The count check is separate and takes the format name as an
 * argument. It works from lower bounds, so an empty answer means only that no contradiction was
 * found.
 */
#include "player/format_detection.h"

#include <cstdint>
#include <cstring>
#include <sstream>

namespace player {
namespace {

// substr clamps to the length of s, so input shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Reads a little-endian value: bytes 78 56 34 12 give 0x12345678. The caller must ensure that at +
// 4 does not pass the end of s.
uint32_t Le32(std::string_view s, size_t at) {
  uint32_t v = 0;
  // The cast to uint8_t keeps bytes of 0x80 and above from being sign-extended over the bits
  // already gathered.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoreCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && Lower(hay[i + k]) == Lower(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The start of a text file as 8-bit characters: a UTF-8 byte order mark dropped, UTF-16 reduced
// to its low bytes (enough to recognise ASCII keywords).
std::string TextHead(std::string_view content, size_t limit) {
  std::string out;
  if (StartsWith(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
  const bool le = StartsWith(content, "\xFF\xFE"), be = StartsWith(content, "\xFE\xFF");
  if (le || be) {
    // Low bytes sit at offsets 2, 4, 6 in little-endian text and at 3, 5, 7 in big-endian. The
    // limit counts output characters, so up to twice as many input bytes are read.
    for (size_t i = 2 + (be ? 1 : 0); i < content.size() && out.size() < limit; i += 2) out += content[i];
    return out;
  }
  out.assign(content.substr(0, limit));
  return out;
}

std::string_view SkipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return s.substr(i);
}

// True when some line of text starts with one of the OBJ statements.
bool LooksLikeObj(std::string_view text) {
  static constexpr std::string_view kStatements[] = {"v", "vn", "vt", "f", "mtllib", "usemtl", "o", "g"};
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The blank after the keyword is required, so "vertex" does not pass as "v", and "vn 0 0 1"
    // matches through "vn" only.
    for (std::string_view st : kStatements)
      if (line.size() > st.size() && StartsWith(line, st) && (line[st.size()] == ' ' || line[st.size()] == '\t'))
        return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::string DetectObjectFormat(std::string_view content) {
  // Binary formats with a magic number or an exact layout.
  if (StartsWith(content, "glTF") && content.size() >= 12) return "glb";
  if (content.size() >= 84) {
    // Held in 64 bits so that 50 * facets cannot wrap for a huge count. With 12 facets the size
    // must be 84 + 600 = 684 bytes. This runs before the "solid" test because a binary header may
    // begin with that word too.
    const uint64_t facets = Le32(content, 80);
    if (84 + 50 * facets == content.size()) return "stl";  // binary STL: the size is exact
  }
  // After the two signature bytes comes the length of the main chunk, which counts its own 6-byte
  // header, so smaller values are rejected. Bytes after the chunk are tolerated.
  if (content.size() >= 6 && static_cast<uint8_t>(content[0]) == 0x4D && static_cast<uint8_t>(content[1]) == 0x4D &&
      Le32(content, 2) <= content.size() && Le32(content, 2) >= 6)
    return "3ds";
  if (StartsWith(content, "Kaydara FBX Binary")) return "fbx";
  // Blender files are the one format the library reads gzip-compressed as a whole.
  if (StartsWith(content, "BLENDER") || StartsWith(content, "\x1F\x8B")) return "blend";
  if (StartsWith(content, "xof ")) return "x";
  // An IFF file has its form type at offset 8, after "FORM" and a 4-byte size.
  if (content.size() >= 12 && StartsWith(content, "FORM") &&
      (content.substr(8, 4) == "LWO2" || content.substr(8, 4) == "LWOB" || content.substr(8, 4) == "LXOB"))
    return "lwo";
  if (StartsWith(content, "MS3D000000")) return "ms3d";
  if (StartsWith(content, "BB3D")) return "b3d";
  if (StartsWith(content, "3DMO") || StartsWith(content, "3dmodel")) return "m3d";
  if (StartsWith(content, "IDP2")) return "md2";
  if (StartsWith(content, "IDP3")) return "md3";
  // Entry names are stored uncompressed in a ZIP archive, so a plain search of the bytes finds
  // them without unpacking.
  if (StartsWith(content, "PK\x03\x04")) {
    if (content.find("3D/3dmodel.model") != std::string_view::npos) return "3mf";
    if (content.find(".dae") != std::string_view::npos) return "zae";
    return {};
  }

  // Text formats by their leading keyword.
  const std::string head_text = TextHead(content, 65536);
  const std::string_view head = SkipSpace(head_text);
  if (StartsWith(head, "ply") && head.size() > 3 && (head[3] == '\n' || head[3] == '\r')) return "ply";
  {
    // OFF and its variants: [ST][C][N][4][n]OFF at the start, then a line break or a blank.
    std::string_view h = head;
    if (StartsWith(h, "ST")) h.remove_prefix(2);
    // Each letter is dropped at most once and in this order: "CNOFF" is reduced to "OFF", while
    // "NCOFF" stops at "COFF" and does not match.
    for (char c : {'C', 'N', '4', 'n'})
      if (!h.empty() && h.front() == c) h.remove_prefix(1);
    if (StartsWith(h, "OFF") && (h.size() == 3 || std::strchr(" \t\r\n", h[3]) != nullptr)) return "off";
  }
  if (StartsWith(head, "solid") && ContainsIgnoreCase(head, "facet")) return "stl";
  if (StartsWith(head, "AC3D")) return "ac";
  if (StartsWith(head, "*3DSMAX_ASCIIEXPORT")) return "ase";
  if (StartsWith(head, "Caligari ")) return "cob";
  if (StartsWith(head, "; FBX") || ContainsIgnoreCase(head.substr(0, 1024), "FBXHeaderExtension")) return "fbx";
  if (StartsWith(head, "<")) {
    if (ContainsIgnoreCase(head, "<COLLADA")) return "dae";
    if (ContainsIgnoreCase(head, "<X3D")) return "x3d";
    if (ContainsIgnoreCase(head, "<amf")) return "amf";
    if (ContainsIgnoreCase(head, "<irrmesh")) return "irrmesh";
    if (ContainsIgnoreCase(head, "<irr_scene")) return "irr";
    // Stopping here keeps other XML from reaching the OBJ test, which a single line of embedded
    // text could satisfy.
    return {};
  }
  if (StartsWith(head, "{")) {
    // JSON keys may come in any order, so "asset" can lie beyond the text head; the second search
    // covers the first 1 MiB of the raw bytes.
    if (ContainsIgnoreCase(head, "\"asset\"") || ContainsIgnoreCase(content.substr(0, 1 << 20), "\"asset\""))
      return "gltf";
    return {};
  }
  if (StartsWith(head, "Metric") || ContainsIgnoreCase(head.substr(0, 512), "GeometryNode")) return "ogex";
  // Kept last because one matching line anywhere in the head is enough.
  if (LooksLikeObj(head)) return "obj";
  return {};
}

}  // namespace player

namespace player {
namespace {

constexpr const char* kCountsTooLarge = "soubor je poškozený: hlavička udává více prvků, než soubor obsahuje";

size_t PlyScalarSize(const std::string& type) {
  static const struct {
    const char* name;
    size_t size;
  } kTypes[] = {{"char", 1},   {"uchar", 1},   {"int8", 1},    {"uint8", 1},  {"short", 2},  {"ushort", 2},
                {"int16", 2},  {"uint16", 2},  {"int", 4},     {"uint", 4},   {"int32", 4},  {"uint32", 4},
                {"float", 4},  {"float32", 4}, {"double", 8},  {"float64", 8}};
  for (const auto& t : kTypes)
    if (type == t.name) return t.size;
  // An unknown type counts as one byte, which keeps the estimate low.
  return 1;
}

// Adds up the fewest bytes the declared elements need and compares that with what follows the
// header. In a binary file, 8 vertices of three floats and 6 faces with a uchar list count need 96
// + 6 = 102 bytes.
std::string CheckPly(std::string_view content) {
  const size_t end = content.find("end_header");
  if (end == std::string_view::npos) return "soubor je poškozený: hlavička není úplná";
  size_t body = content.find('\n', end);
  body = body == std::string_view::npos ? content.size() : body + 1;
  std::istringstream header{std::string(content.substr(0, end))};
  std::string line;
  bool ascii = false;
  // The least number of bytes each declared element takes.
  long double least = 0, count = 0, per_element = 0;
  auto close_element = [&] { least += count * per_element; };
  while (std::getline(header, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "format") {
      words >> word;
      ascii = word == "ascii";
    } else if (word == "element") {
      // An element's size is known only once its properties have been read, so it is added when
      // the next one starts; the first call adds zero, and the call after the loop adds the last
      // element.
      close_element();
      std::string name;
      words >> name >> count;
      if (!words || count < 0) return "soubor je poškozený: neplatná hlavička";
      per_element = 0;
    } else if (word == "property") {
      std::string type;
      words >> type;
      if (type == "list") {
        std::string count_type;
        words >> count_type;
        // Only the list's length field is counted, since a list may be empty. In ASCII each value
        // is taken as a digit and a separator.
        per_element += ascii ? 2 : PlyScalarSize(count_type);
      } else {
        per_element += ascii ? 2 : PlyScalarSize(type);
      }
    }
  }
  close_element();
  if (least > static_cast<long double>(content.size() - body)) return kCountsTooLarge;
  return {};
}

// Reads the vertex and face counts from the first 4096 bytes. Anything it cannot interpret gives
// an empty answer, not an error.
std::string CheckOff(std::string_view content) {
  std::istringstream in{std::string(content.substr(0, std::min<size_t>(content.size(), 4096)))};
  std::string word;
  in >> word;  // the keyword
  // The counts follow, possibly after comment lines.
  long double numbers[2] = {0, 0};
  int found = 0;
  while (found < 2 && in >> word) {
    if (word[0] == '#') {
      std::string rest;
      std::getline(in, rest);
      continue;
    }
    if (word == "BINARY") continue;
    try {
      numbers[found++] = std::stold(word);
    } catch (const std::exception&) {
      return {};  // not the layout this check knows; the loader judges
    }
  }
  if (found < 2 || numbers[0] < 0 || numbers[1] < 0) return {};
  // A vertex is three numbers, a face a count and three indices, each at least a digit and a blank.
  if (numbers[0] * 6 + numbers[1] * 8 > static_cast<long double>(content.size())) return kCountsTooLarge;
  return {};
}

}  // namespace

std::string CheckDeclaredCounts(std::string_view format, std::string_view content) {
  if (format == "ply") return CheckPly(content);
  if (format == "off") return CheckOff(content);
  return {};
}

}  // namespace player
