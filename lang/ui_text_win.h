// The one language rule of every program we ship (setup, uninstaller,
// updater, kvoedirfix): each program's resource script holds one string
// set (and its dialogs) per language, marked with LANGUAGE, with the same
// ids in every set, plus a neutral set for names that are no text (keys,
// events, file names). The user's language picks the set (German for a
// German user, English for everyone else); what the picked set lacks is
// taken from the neutral set. See docs/architecture.md, "Languages".
//
// Header only, so that programs which link nothing of each other (the
// updater uses no layer of ours) share the one rule.
#pragma once
#include <windows.h>

#include <vector>

// The language of the string set the user's language picks.
inline LANGID UiLanguage() {
    if (PRIMARYLANGID(GetUserDefaultLangID()) == LANG_GERMAN) return MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
    return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

// A resource of the user's set, else of the neutral set; null if neither has it.
inline HRSRC UiFindResource(HMODULE module, LPCSTR type, LPCSTR name) {
    HRSRC r = FindResourceExA(module, type, name, UiLanguage());
    if (!r) r = FindResourceExA(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    return r;
}

// String id of the set of one language (no fallback) into buffer, in the
// ANSI code page, cut to size - 1 characters; its length, 0 when that set
// lacks it. Keeps the system's last error.
inline int UiLoadStringIn(HMODULE module, UINT id, LANGID language, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    DWORD lastError = GetLastError();
    int result = 0;
    HRSRC r = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA((id >> 4) + 1), language);
    HGLOBAL g = r ? LoadResource(module, r) : nullptr;
    const WCHAR* p = g ? static_cast<const WCHAR*>(LockResource(g)) : nullptr;
    if (p) {
        // A string block: 16 counted UTF-16 strings.
        for (UINT i = 0; i < (id & 15); ++i) p += 1 + *p;
        int n = *p ? WideCharToMultiByte(CP_ACP, 0, p + 1, *p, nullptr, 0, nullptr, nullptr) : 0;
        if (n > 0) {
            std::vector<char> text(n);
            n = WideCharToMultiByte(CP_ACP, 0, p + 1, *p, text.data(), n, nullptr, nullptr);
            if (n > size - 1) n = size - 1;
            if (n > 0) {
                CopyMemory(buffer, text.data(), n);
                buffer[n] = 0;
                result = n;
            }
        }
    }
    SetLastError(lastError);
    return result;
}

// String id of the user's set, else of the neutral set (UiLoadStringIn).
inline int UiLoadString(HMODULE module, UINT id, char* buffer, int size) {
    int n = UiLoadStringIn(module, id, UiLanguage(), buffer, size);
    return n ? n : UiLoadStringIn(module, id, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), buffer, size);
}

// The dialog template id of the user's set (else neutral), for
// DialogBoxIndirectParamA / CreateDialogIndirectParamA; null if none.
inline const DLGTEMPLATE* UiDialogTemplate(HMODULE module, UINT id) {
    HRSRC r = UiFindResource(module, RT_DIALOG, MAKEINTRESOURCEA(id));
    HGLOBAL g = r ? LoadResource(module, r) : nullptr;
    return g ? static_cast<const DLGTEMPLATE*>(LockResource(g)) : nullptr;
}
