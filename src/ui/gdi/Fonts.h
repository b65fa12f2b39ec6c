#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Fonts for the canvas: a family name resolved by fontconfig, rendered by FreeType, with the
// glyphs of each face cached.

struct TTextMetric {
  int Height = 0;  // ascent + descent: the line height
  int Ascent = 0;
  int Descent = 0;
  int AveCharWidth = 0;
  int UnderlinePos = 1;  // rows below the baseline
  int UnderlineThickness = 1;
};

struct TGlyph {
  int Advance = 0;  // pixels
  int Left = 0;     // bitmap origin relative to the pen position
  int Top = 0;      // rows above the baseline
  int Width = 0;
  int Rows = 0;
  std::vector<uint8_t> Coverage;  // Rows x Width, 0..255
};

class TFontFace {
 public:
  ~TFontFace();
  TFontFace(const TFontFace&) = delete;
  TFontFace& operator=(const TFontFace&) = delete;

  const TTextMetric& Metrics() const { return FMetrics; }
  // The file fontconfig chose (empty when no font could be loaded: text then draws nothing).
  const std::string& File() const { return FFile; }
  // Callers hold Lock() while they use glyphs; a returned glyph stays valid as long as the face.
  std::mutex& Lock() { return FLock; }
  const TGlyph& Glyph(char32_t ch);

 private:
  friend std::shared_ptr<TFontFace> GetFontFace(const std::string&, int, uint8_t);
  TFontFace() = default;
  void Open(const std::string& file, int index, int height, bool boldSynth, bool italicSynth);
  const TGlyph& ByIndex(uint32_t index);

  std::mutex FLock;
  void* FFace = nullptr;  // FT_Face
  std::string FFile;
  bool FEmbolden = false;
  bool FOblique = false;
  TTextMetric FMetrics;
  // Glyphs are rendered once per glyph of the font (so their number is bounded by the font);
  // characters map to them, ASCII through a table.
  std::unordered_map<uint32_t, std::unique_ptr<TGlyph>> FGlyphs;
  std::array<const TGlyph*, 128> FAscii{};
  std::unordered_map<char32_t, const TGlyph*> FOther;
};

// The face for a family, height (the canvas font's: < 0 character height, > 0 cell height) and
// style bits (bold 1, italic 2); faces are shared and live as long as the process.
std::shared_ptr<TFontFace> GetFontFace(const std::string& family, int height, uint8_t style);
