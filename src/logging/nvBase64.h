#pragma once
#include <cstdint>
#include <string>

// Writes ((count + 2) div 3) * 4 characters to dest.
int32_t Base64EncodeBuffer(const void* source, void* dest, int32_t count);
std::string Base64Encode(const std::string& bytes);

// Lenient: groups of four, nothing skipped, a short last group ignored; dest needs
// (count div 4) * 3 bytes. Returns the bytes written.
int32_t Base64DecodeBuffer(const void* source, void* dest, int32_t count);
std::string Base64Decode(const std::string& text);
