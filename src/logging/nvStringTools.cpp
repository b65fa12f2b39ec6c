/*
 * Wraps FetchToken without skipping, so a leading delimiter yields an empty token.
 */
#include "nvStringTools.h"

#include "nvTools.h"

std::u16string FetchUntil(std::u16string& text, const std::u16string& delimiter, int32_t position) {
  return FetchToken(text, delimiter, position, false);
}
