// Windows builds: the string resources of the running program, from the
// set the user's language picks (lang/ui_text_win.h).
#include "setup/base/strings.h"

#include <string>

#include "kelda/core/os.h"
#include "setup/base/product.h"
#include "setup/base/winstate.h"
#include "lang/ui_text_win.h"

bool SetupLoadString(uint32_t id, char* buffer, size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    HINSTANCE module = appInstance ? appInstance : GetModuleHandleA(nullptr);
    return UiLoadString(module, id, buffer, static_cast<int>(size)) > 0;
}

uint16_t SetupLanguage() { return UiLanguage(); }
void SetupSetHostLanguage(uint16_t) {}

INT_PTR SetupDialogBox(int dialogId, HWND owner, DLGPROC proc, LPARAM param) {
    HINSTANCE module = appInstance ? appInstance : GetModuleHandleA(nullptr);
    const DLGTEMPLATE* dialog = UiDialogTemplate(module, dialogId);
    if (!dialog) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    return DialogBoxIndirectParamA(module, dialog, owner, proc, param);
}

bool OsOwnProductName(std::string* name) {
    HINSTANCE module = appInstance ? appInstance : GetModuleHandleA(nullptr);
    HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));  // RT_VERSION
    HGLOBAL g = r ? LoadResource(module, r) : nullptr;
    const void* data = g ? LockResource(g) : nullptr;
    if (!data) return false;
    *name = VersionResourceString(data, SizeofResource(module, r), "ProductName");
    return !name->empty();
}

bool OsProgramFilesDir(char* buffer, uint32_t size) {
    uint32_t type = 0, length = 0;
    bool opened = false;
    if (!KOsRegRead(0, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", &type, buffer, size, &length,
                    &opened))
        return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || length == 0 || length > size) return false;
    buffer[length - 1] = 0;
    return buffer[0] != 0;
}
