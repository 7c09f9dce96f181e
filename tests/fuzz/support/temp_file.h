// The file a fuzz target hands to a reader that takes a name: one per
// process and tag, in memory (/dev/shm) where the system has it, since a
// file on disk rewritten for every input costs more than the reading.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes data to the process's file for tag and returns its name (valid for
// the whole run). Aborts when the file cannot be written.
const char* FuzzWriteTemp(const char* tag, const uint8_t* data, size_t size);
