// Temporary directories on the host: mkdtemp below TMPDIR (or /tmp).
#include "tests/support/temp_support.h"

#include <stdlib.h>

#include <doctest/doctest.h>

#include "tests/support/install_support.h"

TempDir::TempDir(const char* prefix) {
    const char* root = getenv("TMPDIR");
    std::string pattern = std::string(root && *root ? root : "/tmp") + "/kvoe-" + prefix + "-XXXXXX";
    REQUIRE(mkdtemp(&pattern[0]) != nullptr);
    for (char& c : pattern) {
        if (c == '/') c = '\\';
    }
    path_ = pattern;
}

TempDir::~TempDir() { RemoveTree(path_); }
