// ZafUtil: adding one file to an archive created during the installation.
#pragma once
#include <cstdint>

class InstallRun;

// Opens the archive (creating it with hashTableSize when it does not exist),
// puts the data under name with putFlags, and writes the archive back.
// Failures show IDD_ERROR and return false. run's progress shows the file.
bool ZafAddFile(InstallRun& run, const char* archivePath, const char* name, const void* data, uint32_t size,
                uint32_t hashTableSize, uint32_t putFlags);
