// The check that proves an uninstall data file is the one the setup wrote.
//
// After every installation the setup stores the SHA-256 of the data file's
// whole content under HKEY_LOCAL_MACHINE\<uninstCheckKey>, in a value named
// by the data file's full path (lower-case hex, 64 characters). Only
// administrators can write there, so whoever can write the file (a
// pre-created install folder open to every user) cannot make a changed or
// planted file match. The uninstaller acts on a data file only when its
// content matches the check stored for its path; the setup appends only to
// a file that matches and otherwise keeps that file aside and begins a new
// one. A file without any check (written by an older setup, or planted) is
// refused the same way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uninst/uninst_data.h"

// Under HKEY_LOCAL_MACHINE.
extern const char uninstCheckKey[];

// The check of a content: its SHA-256 in lower-case hex.
std::string UninstCheckOf(const void* data, size_t size);

// A content against the stored check (null: no check stored):
// UNINST_END when they match, UNINST_E_UNCHECKED, UNINST_E_CHECK.
int UninstCheckCompare(const void* data, size_t size, const std::string* stored);

// The records of a data file, only when it decodes whole and matches its
// check; otherwise nothing and the first reason (a decoder error first,
// then UNINST_E_UNCHECKED or UNINST_E_CHECK).
int UninstReadChecked(const unsigned char* data, size_t size, const std::string* stored,
                      std::vector<UninstRecord>* records, uint32_t* errorOffset = nullptr);
