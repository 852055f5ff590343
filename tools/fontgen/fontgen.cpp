// Turns console fonts (PSF 1 or 2, gzipped or plain) into the C++ glyph
// tables of the program's bitmap font. Runs on the build machine.
//
//   qelvo_fontgen OUTPUT --face HEIGHT SOURCE... [--face HEIGHT SOURCE...]
//
// A SOURCE is ENCODING=PATH. ENCODING names the code page in which the
// font's 256 glyphs are laid out (any name iconv knows, such as CP865), or
// is "unicode" for a font that carries its own Unicode table. Every code
// page 437 character takes its glyph from the first source of its face that
// has that character. Bytes 0-31 and 127 of a code page font hold the
// symbols the PC shows there (☺, ♪, ⌂ ...), as in every DOS font.
//
// The output defines kFont8x<HEIGHT>: 256 glyphs of HEIGHT bytes, one byte
// per pixel row, bit 7 leftmost.

#include <iconv.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/text.h"

namespace {

struct Font {
  std::string path;
  int height = 0;
  int width = 0;
  std::vector<std::vector<std::uint8_t>> glyphs;
  std::map<char32_t, int> byCodePoint;  // first glyph showing a character
};

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::vector<std::uint8_t> ReadCompressed(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    Fail("cannot open font file " + path +
         " (it comes with the Debian package console-data, listed in packages/build)");
  }
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[16384];
  int count;
  while ((count = gzread(file, buffer, sizeof buffer)) > 0) data.insert(data.end(), buffer, buffer + count);
  bool failed = count < 0;
  gzclose(file);
  if (failed) Fail("cannot read font file " + path);
  return data;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// One UTF-8 character at d[i]; advances i.
char32_t NextUtf8(const std::vector<std::uint8_t>& d, std::size_t& i) {
  std::uint8_t c = d[i++];
  int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
  for (int k = 0; k < extra && i < d.size(); ++k) cp = (cp << 6) | (d[i++] & 0x3F);
  return cp;
}

Font ParsePsf(const std::string& path) {
  std::vector<std::uint8_t> d = ReadCompressed(path);
  Font font;
  font.path = path;
  std::size_t glyphsAt = 0, count = 0, bytesPerGlyph = 0;
  bool psf2 = false, hasTable = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    count = (d[2] & 0x01) ? 512 : 256;
    hasTable = (d[2] & 0x06) != 0;
    font.height = d[3];
    font.width = 8;
    bytesPerGlyph = font.height;
    glyphsAt = 4;
  } else if (d.size() >= 32 && Le32(d, 0) == 0x864AB572) {
    psf2 = true;
    glyphsAt = Le32(d, 8);
    hasTable = (Le32(d, 12) & 1) != 0;
    count = Le32(d, 16);
    bytesPerGlyph = Le32(d, 20);
    font.height = static_cast<int>(Le32(d, 24));
    font.width = static_cast<int>(Le32(d, 28));
  } else {
    Fail(path + " is not a PSF font");
  }
  if (font.width != 8 || bytesPerGlyph != static_cast<std::size_t>(font.height))
    Fail(path + ": glyphs are not 8 pixels wide");
  if (glyphsAt + count * bytesPerGlyph > d.size()) Fail(path + " is truncated");
  for (std::size_t g = 0; g < count; ++g) {
    auto first = d.begin() + static_cast<std::ptrdiff_t>(glyphsAt + g * bytesPerGlyph);
    font.glyphs.emplace_back(first, first + static_cast<std::ptrdiff_t>(bytesPerGlyph));
  }
  if (!hasTable) return font;
  // Unicode table: per glyph its characters, then (after a sequence mark)
  // combining sequences, which are of no use here, then an end mark.
  std::size_t i = glyphsAt + count * bytesPerGlyph;
  for (int g = 0; g < static_cast<int>(count) && i < d.size(); ++g) {
    bool inSequence = false;
    while (i < d.size()) {
      char32_t cp;
      if (psf2) {
        if (d[i] == 0xFF) { ++i; break; }
        if (d[i] == 0xFE) { ++i; inSequence = true; continue; }
        cp = NextUtf8(d, i);
      } else {
        if (i + 1 >= d.size()) { i = d.size(); break; }
        cp = d[i] | (d[i + 1] << 8);
        i += 2;
        if (cp == 0xFFFF) break;
        if (cp == 0xFFFE) { inSequence = true; continue; }
      }
      if (!inSequence) font.byCodePoint.emplace(cp, g);
    }
  }
  return font;
}

// Characters of the 256 bytes of a code page, as the PC shows them.
void MapCodePage(Font& font, const std::string& encoding) {
  if (font.glyphs.size() < 256) Fail(font.path + " has fewer than 256 glyphs");
  iconv_t cd = iconv_open("UTF-32LE", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) Fail("iconv does not know the code page " + encoding);
  for (int b = 1; b < 256; ++b) {
    char32_t cp = 0;
    if (b < 32 || b == 127) {
      cp = GlyphCodePoint(static_cast<std::uint8_t>(b));
    } else {
      char in = static_cast<char>(b);
      std::uint8_t out[4] = {};
      char* inPtr = &in;
      char* outPtr = reinterpret_cast<char*>(out);
      std::size_t inLeft = 1, outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) continue;
      cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
    }
    font.byCodePoint.emplace(cp, b);
  }
  iconv_close(cd);
}

std::string HexByte(std::uint8_t v) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[v >> 4] + digits[v & 15];
}

std::string CodePointName(char32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

// The table of one face, as C++ source.
std::string GenerateFace(int height, const std::vector<std::string>& sources) {
  std::vector<Font> fonts;
  for (const std::string& source : sources) {
    std::size_t eq = source.find('=');
    if (eq == std::string::npos) Fail("source " + source + " is not ENCODING=PATH");
    std::string encoding = source.substr(0, eq);
    Font font = ParsePsf(source.substr(eq + 1));
    if (font.height != height)
      Fail(font.path + " has glyphs " + std::to_string(font.height) + " rows high, not " + std::to_string(height));
    if (encoding != "unicode") {
      MapCodePage(font, encoding);
    } else if (font.byCodePoint.empty()) {
      Fail(font.path + " has no Unicode table");
    }
    fonts.push_back(std::move(font));
  }
  std::string out = "extern const std::uint8_t kFont8x" + std::to_string(height) + "[256 * " +
                    std::to_string(height) + "] = {\n";
  for (int b = 0; b < 256; ++b) {
    char32_t cp = GlyphCodePoint(static_cast<std::uint8_t>(b));
    const std::vector<std::uint8_t>* glyph = nullptr;
    for (const Font& font : fonts) {
      auto found = font.byCodePoint.find(cp);
      if (found != font.byCodePoint.end()) {
        glyph = &font.glyphs[static_cast<std::size_t>(found->second)];
        break;
      }
    }
    if (glyph == nullptr)
      Fail("no font of the 8x" + std::to_string(height) + " face has a glyph for code page 437 byte " +
           HexByte(static_cast<std::uint8_t>(b)) + " (" + CodePointName(cp) + ")");
    out += "   ";
    for (std::uint8_t row : *glyph) out += " " + HexByte(row) + ",";
    out += "  // " + HexByte(static_cast<std::uint8_t>(b)) + "\n";
  }
  out += "};\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 4) Fail("usage: qelvo_fontgen OUTPUT --face HEIGHT ENCODING=PATH... [--face ...]");
    std::string output = argv[1];
    std::string code =
        "// Generated at build time by qelvo_fontgen from the system's console fonts.\n"
        "#include <cstdint>\n\n";
    for (int i = 2; i < argc;) {
      if (std::strcmp(argv[i], "--face") != 0 || i + 1 >= argc) Fail(std::string("expected --face HEIGHT at ") + argv[i]);
      int height = std::atoi(argv[i + 1]);
      if (height < 1 || height > 32) Fail(std::string("bad face height ") + argv[i + 1]);
      i += 2;
      std::vector<std::string> sources;
      while (i < argc && std::strcmp(argv[i], "--face") != 0) sources.push_back(argv[i++]);
      if (sources.empty()) Fail("face 8x" + std::to_string(height) + " has no font source");
      code += GenerateFace(height, sources) + "\n";
    }
    std::string temporary = output + ".tmp";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << code;
      if (!file.flush()) Fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) Fail("cannot write " + output);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qelvo_fontgen: %s\n", error.what());
    return 1;
  }
}
