#pragma once
#include <cstdint>
#include <string>

// The token before the delimiter (or before position when it is above 0), cut from the front of
// text together with the delimiter; no delimiter: all of text, and text becomes empty.
std::u16string FetchUntil(std::u16string& text, const std::u16string& delimiter, int32_t position);
