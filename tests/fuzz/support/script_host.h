// What the fuzz targets of the setup's script readers share: the input split
// into the files the archive file cache serves, and the setup's seams set
// for a fuzz run (fatal errors throw FuzzUnwind, dialogs answer Cancel,
// message boxes are dismissed, no archive exists and every drive is ready).
#pragma once
#include <cstddef>
#include <cstdint>

struct FuzzUnwind {};

// Splits the input at its first count - 1 NUL bytes into count files named
// names[0] to names[count - 1] (missing ones stay absent) and makes the file
// cache read them, and sets the seams (FuzzUseSeams). The names must outlive
// the run.
void FuzzServeFiles(const uint8_t* data, size_t size, const char* const* names, size_t count);
// Sets the seams once per process.
void FuzzUseSeams();
