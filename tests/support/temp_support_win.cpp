// Temporary directories on Windows: a unique name from GetTempFileName in
// the system's temporary directory, made a directory.
#include "tests/support/temp_support.h"

#include <windows.h>

#include <doctest/doctest.h>

#include "tests/support/install_support.h"

TempDir::TempDir(const char* prefix) {
    char root[MAX_PATH], name[MAX_PATH];
    REQUIRE(GetTempPathA(sizeof root, root) != 0);
    // The unique file it makes is the claim on the name; the directory
    // takes the name with a suffix.
    REQUIRE(GetTempFileNameA(root, prefix, 0, name) != 0);
    std::string dir = std::string(name) + ".d";
    REQUIRE(CreateDirectoryA(dir.c_str(), nullptr));
    claim_ = name;
    path_ = dir;
}

TempDir::~TempDir() {
    RemoveTree(path_);
    DeleteFileA(claim_.c_str());
}
