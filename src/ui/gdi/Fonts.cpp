/*
 * Resolves font families to files through fontconfig and renders them with FreeType into cached
 * faces. GetFontFace finds or creates a face per family, height and bold/italic bits, and Open
 * derives its pixel metrics. Glyph maps characters to glyph indices, and ByIndex renders each
 * index once into an 8-bit coverage bitmap. gCacheLock guards the process-wide caches and the
 * release of FreeType faces.
 */
#include "gdi/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

namespace {
constexpr const char* kExtraFontDir = "/usr/share/wine/fonts";
std::mutex gCacheLock;
FT_Library gLibrary = nullptr;

FT_Library Library() {
  // A failed initialisation leaves gLibrary null, so the next call tries again. Open treats null
  // as no face.
  if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) gLibrary = nullptr;
  return gLibrary;
}

struct Match {
  std::string File;
  int Index = 0;
  bool Bold = false;    // the file itself is bold
  bool Italic = false;  // the file itself slants
};

// fontconfig's best file for the family and style; the file's own weight and slant tell whether
// the style must be synthesised.
Match FindFont(const std::string& family, uint8_t style) {
  Match m;
  static const bool ready = [] {
    if (!FcInit()) return false;
    // fontconfig keeps caches for the life of the process; hand them back at exit.
    std::atexit(FcFini);
    // The forms ask for Tahoma; Debian ships a metric-compatible one in a folder fontconfig does
    // not search. Where the folder is missing this fails and fontconfig's substitute stays.
    FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(kExtraFontDir));
    return true;
  }();
  if (!ready) return m;
  FcPattern* pat = FcPatternCreate();
  if (!pat) return m;
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, (style & 1) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, (style & 2) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* found = FcFontMatch(nullptr, pat, &result);
  if (found) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file) m.File = reinterpret_cast<char*>(file);
    FcPatternGetInteger(found, FC_INDEX, 0, &m.Index);
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(found, FC_SLANT, 0, &slant);
    // Demibold or heavier counts as bold, and any slant other than roman counts as italic.
    m.Bold = weight >= FC_WEIGHT_DEMIBOLD;
    m.Italic = slant != FC_SLANT_ROMAN;
    FcPatternDestroy(found);
  }
  FcPatternDestroy(pat);
  return m;
}

int RoundDiv(long v, long d) { return int(std::lround(double(v) / double(d))); }
}  // namespace

TFontFace::~TFontFace() {
  if (FFace) {
    std::lock_guard<std::mutex> g(gCacheLock);
    FT_Done_Face(static_cast<FT_Face>(FFace));
  }
}

void TFontFace::Open(const std::string& file, int index, int height, bool boldSynth, bool italicSynth) {
  FEmbolden = boldSynth;
  FOblique = italicSynth;
  // A negative height is the em size directly. Zero and positive heights start from 11, and a
  // positive height replaces it below.
  int em = height < 0 ? -height : 11;
  FT_Library lib = Library();
  FT_Face face = nullptr;
  if (lib && !file.empty() && FT_New_Face(lib, file.c_str(), index, &face) == 0) {
    FFace = face;
    FFile = file;
  }
  long asc = 0, desc = 0, avg = 0;
  const long upem = face && face->units_per_EM ? face->units_per_EM : 2048;
  if (face) {
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // The OS/2 table's Windows ascent, descent and average width are used when present and
    // non-zero. Otherwise the face's ascender and descender are used, and the average width is
    // measured below.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      asc = os2->usWinAscent;
      desc = os2->usWinDescent;
      avg = os2->xAvgCharWidth;
    } else {
      asc = face->ascender;
      desc = -face->descender;
    }
  }
  // Without a face or metrics, a cell of 4/5 ascent and 1/5 descent of 2048 units is assumed. At
  // em 11 that gives ascent 9, descent 2 and height 11.
  if (asc + desc <= 0) {
    asc = upem * 4 / 5;
    desc = upem / 5;
  }
  // A positive height is the cell height: the character height follows from the font's cell.
  if (height > 0) em = std::max(1, RoundDiv(long(height) * upem, asc + desc));
  FMetrics.Ascent = RoundDiv(asc * em, upem);
  FMetrics.Descent = RoundDiv(desc * em, upem);
  FMetrics.Height = FMetrics.Ascent + FMetrics.Descent;
  if (face) {
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(em));
    // FreeType gives the underline position as negative below the baseline, so it is negated here
    // and kept at 1 or more.
    FMetrics.UnderlinePos = std::max(1, RoundDiv(-long(face->underline_position) * em, upem));
    FMetrics.UnderlineThickness = std::max(1, RoundDiv(long(face->underline_thickness) * em, upem));
  }
  FMetrics.AveCharWidth = avg > 0 ? RoundDiv(avg * em, upem) : 0;
  if (FMetrics.AveCharWidth <= 0) FMetrics.AveCharWidth = std::max(1, Glyph(U'x').Advance);
}

const TGlyph& TFontFace::Glyph(char32_t ch) {
  // Cached glyph pointers stay valid because FGlyphs owns each glyph through a unique_ptr, which a
  // rehash does not move.
  if (ch < 128 && FAscii[ch]) return *FAscii[ch];
  if (ch >= 128) {
    auto it = FOther.find(ch);
    if (it != FOther.end()) return *it->second;
  }
  auto face = static_cast<FT_Face>(FFace);
  const TGlyph& g = ByIndex(face ? FT_Get_Char_Index(face, FT_ULong(ch)) : 0);
  if (ch < 128)
    FAscii[ch] = &g;
  else if (FOther.size() < 65536)  // beyond that the character is looked up each time
    FOther.emplace(ch, &g);
  return g;
}

const TGlyph& TFontFace::ByIndex(uint32_t index) {
  auto it = FGlyphs.find(index);
  if (it != FGlyphs.end()) return *it->second;
  auto g = std::make_unique<TGlyph>();
  auto face = static_cast<FT_Face>(FFace);
  if (face && FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0) {
    FT_GlyphSlot slot = face->glyph;
    if (FOblique && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Oblique(slot);
    if (FEmbolden) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& b = slot->bitmap;
      // The advance is in 26.6 fixed point, rounded to pixels: 448 gives (448 + 32) >> 6 = 7.
      g->Advance = int((slot->advance.x + 32) >> 6);
      g->Left = slot->bitmap_left;
      g->Top = slot->bitmap_top;
      g->Width = int(b.width);
      g->Rows = int(b.rows);
      g->Coverage.resize(size_t(g->Width) * size_t(g->Rows));
      for (int y = 0; y < g->Rows; ++y) {
        const unsigned char* src = b.buffer + long(y) * b.pitch;
        for (int x = 0; x < g->Width; ++x) {
          uint8_t v;
          // Monochrome bitmaps hold 8 pixels per byte, leftmost in the high bit. Grey ones are
          // rescaled from num_grays levels to 0..255, and other modes give no coverage.
          if (b.pixel_mode == FT_PIXEL_MODE_MONO)
            v = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
          else if (b.pixel_mode == FT_PIXEL_MODE_GRAY)
            v = uint8_t(b.num_grays == 256 ? src[x] : src[x] * 255 / std::max(1, int(b.num_grays) - 1));
          else
            v = 0;
          g->Coverage[size_t(y) * size_t(g->Width) + size_t(x)] = v;
        }
      }
    }
  }
  // A glyph that fails to load or render is stored empty with zero advance, so it is not retried.
  return *FGlyphs.emplace(index, std::move(g)).first->second;
}

std::shared_ptr<TFontFace> GetFontFace(const std::string& family, int height, uint8_t style) {
  static std::map<std::tuple<std::string, int, uint8_t>, std::shared_ptr<TFontFace>> faces;
  static std::map<std::pair<std::string, uint8_t>, Match> matches;
  style &= 3;
  std::lock_guard<std::mutex> g(gCacheLock);
  auto key = std::make_tuple(family, height, style);
  auto it = faces.find(key);
  if (it != faces.end()) return it->second;
  auto mk = std::make_pair(family, style);
  auto mit = matches.find(mk);
  // Matches are keyed without the height, so each family and style asks fontconfig once for all
  // sizes.
  if (mit == matches.end()) mit = matches.emplace(mk, FindFont(family, style)).first;
  const Match& m = mit->second;
  std::shared_ptr<TFontFace> face(new TFontFace());
  face->Open(m.File, m.Index, height, (style & 1) && !m.Bold, (style & 2) && !m.Italic);
  faces.emplace(key, face);
  return face;
}
