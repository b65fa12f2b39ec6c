#pragma once
// Run-length encoding of 32-bit words: blocks of a control byte and its words. 0x00..0x7F: a
// literal run of control + 1 words; 0x81..0xFF: one word repeated (control & 0x7F) + 1 times.
// No header, no length, no end mark; 1 to 3 trailing bytes are not encoded.
#include <cstdint>

// Size + Size div 128 + 1, modulo 2^32. Enough only for long literal runs: alternating words
// take 9 bytes for every 8 (see RLEWorstCaseSize).
uint32_t GetRLEMaxSize(uint32_t Size);
// The most bytes RLEEncode can write for Size input bytes: W + W div 8 + 1, W = Size rounded
// down to whole words.
uint64_t RLEWorstCaseSize(uint32_t Size);
// Dest must hold RLEWorstCaseSize(Size) bytes.
void RLEEncode(const uint8_t* Source, uint8_t* Dest, uint32_t Size, int32_t& OutSize);
// 1 plus the number of directly following words equal to the first, scanning at most
// min(Count, 128) words.
int32_t CountEqual(const uint8_t* Words, uint32_t Count);
// The words up to, not including, the next word equal to the first, at most min(Count, 128).
int32_t CountUnequal(const uint8_t* Words, uint32_t Count);
