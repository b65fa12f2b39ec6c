#pragma once
#include <functional>
#include <string>
#include <string_view>

// The debugger output channel. Linux has none, so the text goes to a replaceable sink; by default
// it is written to standard error as UTF-8.
using TDebugOutputSink = std::function<void(const std::u16string& text)>;

void OutputDebugString(std::u16string_view text);
// An empty function restores the default sink.
void SetDebugOutputSink(TDebugOutputSink sink);
