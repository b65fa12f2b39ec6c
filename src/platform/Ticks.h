#pragma once
#include <cstdint>

// The system's 32-bit millisecond tick counter since boot, suspended time included (wraps every
// ~49.7 days).
uint32_t GetTickCount();

// Tests move the counter close to its wrap; the offset is added to every reading.
void SetTickOffsetForTest(uint32_t offset);
