// The product the setup's texts name. The built-in texts (the string sets)
// name the product these programs were made for (KVOE_PRODUCT, the demo's);
// a distribution of another product names it, and then the texts that name
// the product take its name instead (IDS_SETUP_TITLE, IDS_CHOOSE_CAPTION,
// IDS_INSTALLING, the default install directory):
//
//   - the setup program's version resource, which the packer writes from
//     the distribution (ProductName), read at the first question;
//   - the install script's uninstaller statement once it is read (its key
//     is the product, its name the text; docs/setup-script.md), which
//     replaces the version resource's.
//
// A product named like the built-in one keeps the built-in texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// From the uninstaller statement: key (the product, also its folder's
// name) and display name (null: the key).
void SetSetupProduct(const char* key, const char* displayName);
// The display name of a product other than the built-in one; null for the
// built-in product or when none is known.
const char* OtherProductName();
// Its folder name below Program Files (the statement's key, or the
// version resource's ProductName); null as above.
const char* OtherProductFolder();
// Text formatId with its %s filled by OtherProductName(), or empty for the
// built-in product (the caller keeps the built-in text).
std::string OtherProductText(uint32_t formatId);
// The default install directory without a preset: ProgramFilesDir\FOLDER
// for another product, else IDS_DEFAULT_INSTALL_DIR.
void DefaultInstallDirectory(char* buffer, uint32_t size);
// Tests: forget what is known (the version resource is read again).
void ResetSetupProduct();

// The value of key (e.g. "ProductName") in the first string table of a
// version resource (VS_VERSIONINFO); empty when it has none. Portable.
std::string VersionResourceString(const void* resource, size_t size, const char* key);
// ---- Platform side (strings_win.cpp, host_posix.cpp) ----
// The running program's version resource ProductName; false when none.
bool OsOwnProductName(std::string* name);
// The Program Files folder (ProgramFilesDir); false when it cannot be read.
bool OsProgramFilesDir(char* buffer, uint32_t size);
