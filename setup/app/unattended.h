// The setup's command line: KVOE26Setup.exe [/S] [/ALLOWDOWNGRADE] [/D=DIR]
// [/LOG=file].
//
// /S runs the installation that the visual script names with its
// "unattended FILE;" statement, without any screen, dialog or box: the
// directory question is answered with DIR (or the proposal the chooser
// would show), every box and dialog gets the answer that goes on without
// the user or stops (OK, No, Cancel; the DirectX question "No, But
// Continue"), and the licence, which a visual-script action shows, is never
// asked (running /S counts as accepting it). /LOG=file writes every box and
// dialog (shown or answered) and the outcome to the file, also with screens.
// /ALLOWDOWNGRADE installs an older version over a newer one without the
// question (under /S the question is answered No: the run is refused).
// Exit codes of /S: 0 installed, 1 failed (everything taken back), 2 a bad
// command line (with a message: a box with screens, the log and standard
// output with /S), also for a /LOG= file that is a link, a folder or a
// device (uninst/log_file_win.h); 3010 installed, a restart completes it
// (files in use). /? and /HELP show the switches the same way and end with 0.
#pragma once

enum { UNATTENDED_HELP = -2, UNATTENDED_SCREENS = -1, UNATTENDED_BAD_COMMAND_LINE = 2, UNATTENDED_RESTART_NEEDED = 3010 };

// Reads the command line and opens the log: UNATTENDED_SCREENS to go on
// with the screens (the log, if any, stays open), 0 for /S,
// UNATTENDED_HELP once the switches were shown (exit 0), or
// UNATTENDED_BAD_COMMAND_LINE (the log, if any, written and closed).
int BeginUnattended(const char* commandLine);
bool UnattendedSilent();
// The /S installation, once the visual script has been read: 0, 1 or 3010.
int RunUnattended();
// Writes the exit code to the log and closes it.
void EndUnattended(int exitCode);
void UnattendedLog(const char* line);
