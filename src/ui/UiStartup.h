#pragma once
// The user interface as start-up and shut-down see it, without the UI's types (the plugin's core
// has names of its own that would clash with them).
class TMainForm;
// Creates the hidden main form into MainForm (once) and makes it the kernel's main form.
TMainForm* CreateMainForm();
// Shut-down: frees the live log window first (its hook must not outlive it), then the main form.
void FreeMainForm();
// The process's kernel shows forms on the X display (opened only once a form is shown); the
// plugin shows none, so it runs without a display. Drop before the kernel's forms go.
void UseX11Presenter();
void DropX11Presenter();
