// The uninstall data file's writer: a record at a time, and the file as a
// whole (WriteUninstallData appends the done
// items' records to a file proven the setup's own).
#pragma once
#include <cstdint>

#include "kelda/core/os.h"
#include "uninst/uninst_data.h"

class InstallRun;

// The file's format (record kinds, header, fields) is uninst/uninst_data.h,
// the same the uninstaller reads: the items hand their records to
// WriteRecord, which encodes them with the shared encoder.

// One record appended to file (one write). A null file gives last error
// 87, a kind the format does not hold 13.
bool WriteRecord(KOSFILE file, const UninstRecord& record);

// Appends the records of run's done items to the file at path (a new file,
// or one proven the setup's own by its check), sets the file's check and
// notes the journal's DONE; on failure the file and its check are as
// before, the reason in the last error.
bool WriteUninstallData(InstallRun& run, const char* path);
bool IsUninstallDataFile(const char* path);
