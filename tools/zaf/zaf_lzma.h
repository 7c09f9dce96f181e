// The LZMA writer of the zaf tool and its choice of method per file. Only
// the host build has it (liblzma); zaf.exe refuses --compress lzma and best.
#pragma once
#include <cstdint>
#include <vector>

#include "kelda/core/zafapi.h"

enum ZafLzmaMode { ZAF_LZMA_ONLY, ZAF_LZMA_BEST };

// True when this build can write LZMA streams.
bool ZafLzmaAvailable();
// One LZMA stream of data in the archive's form (13-byte header with the
// true size, preset 9e with the given lc/lp/pb, a dictionary of the data's
// size rounded up to a power of two between 4 KiB and 64 MiB, the end
// marker); empty on failure and when the stream would not be shorter than
// the data and its header.
// With preset: the stream starts from that preset dictionary (liblzma's raw
// coder behind the header; the dictionary covers preset and data).
std::vector<uint8_t> ZafLzmaStream(const uint8_t* data, uint32_t size, int lc = 3, int lp = 0, int pb = 2,
                                   const std::vector<uint8_t>* preset = nullptr);
// The archive's preset dictionary for files (in the archive's order): every
// k-th file of 64 bytes to 1 MiB, whole, up to a quarter of them and at most
// 2 MiB; empty when there are too few such files for one to pay (under 8,
// or under 256 KiB in all).
std::vector<uint8_t> ZafLzmaChoosePreset(const std::vector<const std::vector<uint8_t>*>& files);
// Puts data under name. flags: ZafApiPut's flags without compression bits.
// ZAF_LZMA_ONLY: the LZMA stream when it is shorter than the file, else the
// file stored. ZAF_LZMA_BEST: the smallest of stored, DCL implode, KCOMP
// pack and LZMA (stored on ties), the LZMA stream the smallest of lc/lp/pb
// 3/0/2, 0/2/2 and 0/0/0, then with the winner's contexts from preset (when
// given and not empty; the file then carries ZAF_FILE_LZMA_PRESET and the
// caller puts the preset as "(lzma dictionary)"). *method receives the chosen flags'
// compression bits (0, ZAFAPI_IMPLODE, ZAFAPI_PACK or ZAF_FILE_LZMA).
bool ZafLzmaPut(HZAFAPI h, const char* name, uint32_t flags, const std::vector<uint8_t>& data, ZafLzmaMode mode,
                const std::vector<uint8_t>* preset, uint32_t* method);
