#pragma once
// The plugin core logs every line at ilInfo, component mask 1, without ID and frequency limit.
#include <string>

#include "nvLogFile.h"

inline void LogInfo(const std::u16string& msg) { LogMessage(msg, ilInfo, 1, u"", nullptr); }
