// The install run's log: one line for each thing an item made, replaced or
// took back, and for each restart operation, in the uninstaller's log form
// ("kind: what"). The run calls the hooks around every item's Do and Undo
// (CUndo::DoNext, UndoLast), so the items themselves hold no log code; the
// lines go to the sink the setup's /LOG= sets (none: nothing is asked).
//
//   folder: C:\P\Ed                       made (a folder that was there is
//                                         not the installation's)
//   file: C:\P\Ed\ed.exe (12345 bytes)    made; "file replaced:" over a file
//   key: HKLM\Software\Ed                 made
//   value: HKLM\Software\Ed\Path          set; "value replaced:" over a value
//   shortcut: C:\...\Ed.lnk -> C:\P\Ed\ed.exe     "shortcut replaced:"
//   shared count: C:\WINDOWS\SYSTEM\x.dll = 2     its SharedDLLs count
//   at restart: C:\a -> C:\b              a move (or "delete C:\a", or a
//                                         wininit.ini line) at the restart
//   failed: file: C:\P\Ed\ed.exe          the step that failed (its box or
//                                         dialog is logged as well)
//   taken back: file: C:\P\Ed\ed.exe      the rollback, newest first;
//   not taken back: ...                   what it could not restore
//
// The words before the colon are the same in every language (scripts read
// them); the boxes' texts follow the user's language.
#pragma once

class CUndoItem;

typedef void (*InstallLogSink)(const char* line);
void SetInstallLogSink(InstallLogSink sink);
bool InstallLogging();
// One line to the sink (nothing without one).
void InstallLog(const char* line);

// What an item's target held before Do ran.
struct InstallLogNote {
    bool existed = false;
};
InstallLogNote InstallLogBeforeDo(CUndoItem* item);
void InstallLogAfterDo(CUndoItem* item, const InstallLogNote& note, bool ok);
void InstallLogAfterUndo(CUndoItem* item, bool ok);
