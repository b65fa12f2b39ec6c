#pragma once
// The user interface as start-up and shut-down see it, without the UI's types (the plugin's core
// has names of its own that would clash with them).
class TMainForm;
// Creates the hidden main form into MainForm (once) and makes it the kernel's main form.
TMainForm* CreateMainForm();
// Shut-down: frees the live log window first (its hook must not outlive it), then the main form.
void FreeMainForm();
