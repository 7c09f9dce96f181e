// Windows builds: the string resources of the running program, from the
// set the user's language picks (lang/ui_text_win.h).
#include "setup/base/strings.h"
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
