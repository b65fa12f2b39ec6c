/*
 * Holds a packed 24-bit RGB pixel buffer and converts it to and from JPEG in memory through
 * libjpeg. Each codec call puts its libjpeg state in a heap record and hands it to a Run function,
 * which sets a setjmp target and drives libjpeg. A libjpeg error longjmps back there and the Run
 * function returns false. The public wrapper then cleans up from the record: it destroys the
 * libjpeg object only if Created is set, frees the encoder's output, and takes ownership of any
 * bitmap that was already built.
 */
#include "Bitmap.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

TBitmap24::TBitmap24(int32_t width, int32_t height) {
  // A refused size leaves the width, height and buffer empty, so Valid is false. For example,
  // 10000 × 10000 = 100,000,000 pixels exceeds MaxPixels (67,108,864).
  if (!SizeAllowed(width, height)) return;
  FPixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  FWidth = width;
  FHeight = height;
}

// x and y are not checked and must lie inside the bitmap. The bytes are stored as R, G, B, so red
// lands in the low byte: R=0x11, G=0x22, B=0x33 reads as 0x00332211.
uint32_t TBitmap24::Pixel(int32_t x, int32_t y) const {
  const uint8_t* p = Row(y) + static_cast<size_t>(x) * 3;
  return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

void TBitmap24::SetPixel(int32_t x, int32_t y, uint32_t color) {
  uint8_t* p = Row(y) + static_cast<size_t>(x) * 3;
  p[0] = color & 0xFF;
  p[1] = (color >> 8) & 0xFF;
  p[2] = (color >> 16) & 0xFF;
}

namespace {

// libjpeg reports errors by calling error_exit, which must not return: it jumps back here.
// Everything the jump could leave half-done lives in this record, reached through a pointer.
struct TJpegError {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
};

// libjpeg calls this instead of its usual error exit. cinfo->err points at Mgr, the first member
// of TJpegError, so the cast reaches the jump buffer stored next to it.
void JumpOnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1); }
// Silences libjpeg's warning and trace output.
void Quiet(j_common_ptr) {}

struct TEncodeState {
  jpeg_compress_struct Info;
  TJpegError Error;
  // jpeg_mem_dest allocates and grows this buffer. EncodeJPEG copies it out and releases it with
  // free.
  unsigned char* Out = nullptr;
  unsigned long OutSize = 0;
  // Set only after jpeg_create_*, so cleanup destroys the libjpeg object only when it exists, even
  // after a jump.
  bool Created = false;
};

struct TDecodeState {
  jpeg_decompress_struct Info;
  TJpegError Error;
  TBitmap24* Bitmap = nullptr;
  bool Created = false;
};

bool RunEncode(TEncodeState* s, const TBitmap24& bitmap, int32_t quality) {
  s->Info.err = jpeg_std_error(&s->Error.Mgr);
  s->Error.Mgr.error_exit = JumpOnError;
  s->Error.Mgr.output_message = Quiet;
  // A nonzero return means JumpOnError fired later inside this function. Everything it needs
  // afterwards sits in *s, not in locals.
  if (setjmp(s->Error.Jump)) return false;
  jpeg_create_compress(&s->Info);
  s->Created = true;
  jpeg_mem_dest(&s->Info, &s->Out, &s->OutSize);
  s->Info.image_width = static_cast<JDIMENSION>(bitmap.Width());
  s->Info.image_height = static_cast<JDIMENSION>(bitmap.Height());
  s->Info.input_components = 3;
  s->Info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s->Info);
  jpeg_set_quality(&s->Info, quality, TRUE);
  jpeg_start_compress(&s->Info, TRUE);
  while (s->Info.next_scanline < s->Info.image_height) {
    // libjpeg wants a non-const row pointer. The R, G, B byte order of each row matches JCS_RGB
    // with three components.
    JSAMPROW row = const_cast<JSAMPROW>(bitmap.Row(static_cast<int32_t>(s->Info.next_scanline)));
    jpeg_write_scanlines(&s->Info, &row, 1);
  }
  jpeg_finish_compress(&s->Info);
  return true;
}

bool RunDecode(TDecodeState* s, const uint8_t* data, size_t size) {
  s->Info.err = jpeg_std_error(&s->Error.Mgr);
  s->Error.Mgr.error_exit = JumpOnError;
  s->Error.Mgr.output_message = Quiet;
  if (setjmp(s->Error.Jump)) return false;
  jpeg_create_decompress(&s->Info);
  s->Created = true;
  jpeg_mem_src(&s->Info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&s->Info, TRUE) != JPEG_HEADER_OK) return false;
  // Checked before the pixels are allocated: a header may announce any size.
  if (!TBitmap24::SizeAllowed(s->Info.image_width, s->Info.image_height)) return false;
  // Asking for RGB makes libjpeg convert YCbCr or greyscale sources into three components.
  // output_components is only final after jpeg_start_decompress, so it is checked there.
  s->Info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&s->Info);
  if (s->Info.output_components != 3) return false;
  s->Bitmap = new TBitmap24(static_cast<int32_t>(s->Info.output_width), static_cast<int32_t>(s->Info.output_height));
  // Catches output dimensions that TBitmap24 refuses.
  if (!s->Bitmap->Valid()) return false;
  while (s->Info.output_scanline < s->Info.output_height) {
    JSAMPROW row = s->Bitmap->Row(static_cast<int32_t>(s->Info.output_scanline));
    jpeg_read_scanlines(&s->Info, &row, 1);
  }
  jpeg_finish_decompress(&s->Info);
  return true;
}

}  // namespace

bool EncodeJPEG(const TBitmap24& bitmap, int32_t quality, std::vector<uint8_t>& out) {
  if (!bitmap.Valid()) return false;
  // Out-of-range qualities are clamped: 0 becomes 1 and 150 becomes 100.
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  // The state libjpeg writes to lives in this heap record, not in locals of RunEncode, so its
  // values hold after a longjmp.
  auto s = std::make_unique<TEncodeState>();
  bool ok = RunEncode(s.get(), bitmap, quality);
  // out is replaced only on success; on failure it keeps its previous contents.
  if (ok) out.assign(s->Out, s->Out + s->OutSize);
  if (s->Created) jpeg_destroy_compress(&s->Info);
  // free(nullptr) does nothing, so this also covers a failure before jpeg_mem_dest allocated
  // anything.
  std::free(s->Out);
  return ok;
}

std::unique_ptr<TBitmap24> DecodeJPEG(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return nullptr;
  auto s = std::make_unique<TDecodeState>();
  bool ok = RunDecode(s.get(), data, size);
  // Ownership is taken before ok is checked, so a bitmap built before a failure is freed when this
  // pointer goes out of scope.
  std::unique_ptr<TBitmap24> bitmap(s->Bitmap);
  if (s->Created) jpeg_destroy_decompress(&s->Info);
  if (!ok) return nullptr;
  return bitmap;
}
