#pragma once
// Captures the texts of the plugin's log lines for the connection tests, through the process-wide
// log's output hook. The log is opened in a temporary folder when none is open.
#include <string>
#include <vector>

void StartLogCapture();
void StopLogCapture();
void ClearCapturedLog();
// Waits until every line logged before the call has reached the capture.
void SyncCapturedLog();
std::vector<std::u16string> CapturedLogLines();
