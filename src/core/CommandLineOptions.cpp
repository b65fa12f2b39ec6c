/*
 * Storage for the launch values; each stays zero or empty until start-up writes it.
 */
#include "CommandLineOptions.h"

int32_t StreamDeckPort = 0;
std::u16string PluginUUID;
std::u16string RegisterEvent;
std::u16string LaunchInfo;
