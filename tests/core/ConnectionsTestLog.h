#pragma once
// Captures the texts of the plugin's log lines for the connection tests, through the process-wide
// log's output hook. When none is open, the capture opens one in a temporary folder, and closes
// it and removes the folder when it stops.
#include <string>
#include <vector>

void StartLogCapture();
void StopLogCapture();
void ClearCapturedLog();
// Waits until every line logged before the call has reached the capture.
void SyncCapturedLog();
std::vector<std::u16string> CapturedLogLines();
// Captured lines that begin with prefix, and a bounded wait until there are at least count of them.
int CountCapturedLines(const std::u16string& prefix);
bool WaitCapturedLines(const std::u16string& prefix, int count = 1);
