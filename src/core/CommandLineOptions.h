#pragma once
// The launch values the Stream Deck application passes on the command line; start-up writes them
// once, before the host exists.
#include <cstdint>
#include <string>

extern int32_t StreamDeckPort;      // argument 2; 0 when it is not a number
extern std::u16string PluginUUID;   // argument 4
extern std::u16string RegisterEvent;  // argument 6
extern std::u16string LaunchInfo;   // argument 8; kept, never read
