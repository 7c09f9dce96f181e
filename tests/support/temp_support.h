// A fresh directory of its own in the system's temporary directory, for
// tests that make files and directories; the path uses backslashes, as the
// programs' paths do. TempDir removes the tree when it goes.
#pragma once
#include <string>

class TempDir {
public:
    explicit TempDir(const char* prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string claim_;  // Windows: the unique file that holds the name
};
