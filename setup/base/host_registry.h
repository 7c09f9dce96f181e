// Host builds only: the in-memory registry that stands in for the system's.
// The base layer reads it (RegReadValue, host_posix.cpp); the install
// layer's registry primitives read and write it (setup/install/host_posix.cpp).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct HostRegValue {
    std::string name;  // as written
    uint32_t type;
    std::vector<unsigned char> data;
};
struct HostRegKey {
    std::string name;                              // last component as created
    std::map<std::string, HostRegValue> values;    // by lower-cased name
};
// Every key by its lower-cased full path: "8000000X" for the root, then
// "\component" for each part of the path.
std::map<std::string, HostRegKey>& HostRegistryKeys();
