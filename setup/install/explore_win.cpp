// Explore: IDD_CHOOSE_DIRECTORY, the install directory chooser. The tree starts at
// the computer with its drives and fills each level when it is first
// expanded, sorted by the parent folder's own comparison, with the system's
// small icons. Picking a folder proposes it plus IDS_PRODUCT_DIR.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "setup/base/errors.h"
#include "setup/base/product.h"
#include "setup/base/resource.h"
#include "setup/base/winstate.h"
#include "setup/install/explore.h"
#include "setup/install/file_util.h"
#include "syslib/syslib_win.h"

static const char kExplore[] = "Explore";

struct TreeRecord {
    IShellFolder* parent;  // referenced
    LPITEMIDLIST relative;
    LPITEMIDLIST absolute;
};

struct ChooserState {
    char* buffer;
    uint32_t size;
    const char* initial;
    IShellFolder* desktop;
    IMalloc* shellMalloc;
};

static LPITEMIDLIST NextId(LPCITEMIDLIST id) {
    return reinterpret_cast<LPITEMIDLIST>(reinterpret_cast<BYTE*>(const_cast<LPITEMIDLIST>(id)) + id->mkid.cb);
}

static UINT IdListSize(LPCITEMIDLIST id) {
    UINT n = sizeof(USHORT);
    while (id && id->mkid.cb) {
        n += id->mkid.cb;
        id = NextId(id);
    }
    return n;
}

static LPITEMIDLIST JoinIds(IMalloc* m, LPCITEMIDLIST first, LPCITEMIDLIST second) {
    UINT a = first ? IdListSize(first) - sizeof(USHORT) : 0;
    UINT b = IdListSize(second);
    LPITEMIDLIST joined = static_cast<LPITEMIDLIST>(m->Alloc(a + b));
    if (!joined) return nullptr;
    if (a) memcpy(joined, first, a);
    memcpy(reinterpret_cast<BYTE*>(joined) + a, second, b);
    return joined;
}

static int SmallIcon(LPCITEMIDLIST absolute, UINT extra) {
    SHFILEINFOA info;
    memset(&info, 0, sizeof info);
    SHGetFileInfoA(reinterpret_cast<LPCSTR>(absolute), 0, &info, sizeof info,
                   SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | extra);
    return info.iIcon;
}

static void DisplayName(IShellFolder* folder, LPCITEMIDLIST id, DWORD flags, char* out, UINT size, IMalloc* m) {
    STRRET name;
    out[0] = 0;
    if (FAILED(folder->GetDisplayNameOf(id, flags, &name))) return;
    switch (name.uType) {
    case STRRET_WSTR:
        WideCharToMultiByte(CP_ACP, 0, name.pOleStr, -1, out, static_cast<int>(size), nullptr, nullptr);
        m->Free(name.pOleStr);
        break;
    case STRRET_OFFSET:
        snprintf(out, size, "%s", reinterpret_cast<const char*>(id) + name.uOffset);
        break;
    case STRRET_CSTR:
        snprintf(out, size, "%s", name.cStr);
        break;
    }
}

// Fills the children of parentItem (TVI_ROOT for the top level) from folder.
static void FillLevel(HWND dialog, HWND tree, ChooserState* s, IShellFolder* folder, LPCITEMIDLIST folderId,
                      HTREEITEM parentItem) {
    HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    SetCapture(dialog);
    bool top = parentItem == TVI_ROOT;
    LPITEMIDLIST drives = nullptr;
    if (top) SHGetSpecialFolderLocation(dialog, CSIDL_DRIVES, &drives);
    IEnumIDList* list = nullptr;
    if (SUCCEEDED(folder->EnumObjects(dialog, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &list)) && list) {
        LPITEMIDLIST id = nullptr;
        ULONG got = 0;
        while (list->Next(1, &id, &got) == S_OK && got == 1) {
            ULONG attributes = SFGAO_HASSUBFOLDER | SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
            folder->GetAttributesOf(1, const_cast<LPCITEMIDLIST*>(&id), &attributes);
            bool keep;
            if (top) keep = drives && HRESULT_CODE(folder->CompareIDs(0, id, drives)) == 0;
            else keep = (attributes & SFGAO_FOLDER) && (attributes & (SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR));
            if (!keep) {
                s->shellMalloc->Free(id);
                continue;
            }
            TreeRecord* record = static_cast<TreeRecord*>(s->shellMalloc->Alloc(sizeof(TreeRecord)));
            record->parent = folder;
            folder->AddRef();
            record->relative = id;
            record->absolute = JoinIds(s->shellMalloc, folderId, id);
            char name[MAX_PATH];
            DisplayName(folder, id, SHGDN_NORMAL, name, sizeof name, s->shellMalloc);
            TVINSERTSTRUCTA insert;
            memset(&insert, 0, sizeof insert);
            insert.hParent = parentItem;
            insert.hInsertAfter = TVI_LAST;
            insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
            insert.item.pszText = name;
            insert.item.iImage = SmallIcon(record->absolute, 0);
            insert.item.iSelectedImage = SmallIcon(record->absolute, SHGFI_OPENICON);
            insert.item.cChildren = (attributes & SFGAO_HASSUBFOLDER) ? 1 : 0;
            insert.item.lParam = reinterpret_cast<LPARAM>(record);
            HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0,
                                                                        reinterpret_cast<LPARAM>(&insert)));
            if (top && item) SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
        }
        list->Release();
    }
    if (drives) s->shellMalloc->Free(drives);
    ReleaseCapture();
    SetCursor(old);
}

static int CALLBACK CompareItems(LPARAM a, LPARAM b, LPARAM folder) {
    TreeRecord* ra = reinterpret_cast<TreeRecord*>(a);
    TreeRecord* rb = reinterpret_cast<TreeRecord*>(b);
    return static_cast<short>(HRESULT_CODE(reinterpret_cast<IShellFolder*>(folder)->CompareIDs(0, ra->relative, rb->relative)));
}

static void Expand(HWND dialog, HWND tree, ChooserState* s, NMTREEVIEWA* nm) {
    if (nm->itemNew.state & TVIS_EXPANDEDONCE) return;
    TreeRecord* record = reinterpret_cast<TreeRecord*>(nm->itemNew.lParam);
    if (!record) return;
    IShellFolder* folder = nullptr;
    if (FAILED(record->parent->BindToObject(record->relative, nullptr, IID_IShellFolder,
                                            reinterpret_cast<void**>(&folder))))
        return;
    FillLevel(dialog, tree, s, folder, record->absolute, nm->itemNew.hItem);
    TVSORTCB sort;
    sort.hParent = nm->itemNew.hItem;
    sort.lpfnCompare = CompareItems;
    sort.lParam = reinterpret_cast<LPARAM>(folder);
    SendMessageA(tree, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
    folder->Release();
}

static void Selected(HWND dialog, ChooserState* s, NMTREEVIEWA* nm) {
    TreeRecord* record = reinterpret_cast<TreeRecord*>(nm->itemNew.lParam);
    if (!record) return;
    char path[MAX_PATH];
    DisplayName(record->parent, record->relative, SHGDN_FORPARSING, path, sizeof path, s->shellMalloc);
    // Only file-system folders have a path to propose.
    if (strlen(path) < 2 || path[1] != ':') return;
    char proposal[PATH_BUFFER];
    ProposeInstallPath(path, proposal, sizeof proposal);
    SetDlgItemTextA(dialog, IDC_DIR_EDIT, proposal);
}

static void Deleted(ChooserState* s, NMTREEVIEWA* nm) {
    TreeRecord* record = reinterpret_cast<TreeRecord*>(nm->itemOld.lParam);
    if (!record) return;
    record->parent->Release();
    s->shellMalloc->Free(record->relative);
    if (record->absolute) s->shellMalloc->Free(record->absolute);
    s->shellMalloc->Free(record);
}

static void Ok(HWND dialog, ChooserState* s) {
    GetDlgItemTextA(dialog, IDC_DIR_EDIT, s->buffer, static_cast<int>(s->size));
    int result = CheckInstallPath(s->buffer, s->size);
    if (result == 0) {
        TrimTrailingSeparators(s->buffer);
        EndDialog(dialog, TRUE);
        return;
    }
    if (result == IDS_ALREADY_INSTALLED) {
        MessageBoxResText(IDS_ERROR, IDS_ALREADY_INSTALLED, dialog);
        return;
    }
    ErrorDialog(result, s->buffer, false, 0, kExplore, __LINE__);
    SetActiveWindow(dialog);
    SetFocus(GetDlgItem(dialog, IDC_DIR_EDIT));
    SetDlgItemTextA(dialog, IDC_DIR_EDIT, s->initial);
}

static INT_PTR CALLBACK ChooserProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    ChooserState* s = reinterpret_cast<ChooserState*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        s = reinterpret_cast<ChooserState*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        CenterWindow(dialog, mainWindow);
        if (std::string caption = OtherProductText(IDS_CHOOSE_CAPTION); !caption.empty())
            SetWindowTextA(dialog, caption.c_str());  // product.h
        SetDlgItemTextA(dialog, IDC_DIR_EDIT, s->initial);
        HWND tree = GetDlgItem(dialog, IDC_DIR_TREE);
        SHFILEINFOA info;
        HIMAGELIST icons = reinterpret_cast<HIMAGELIST>(
            SHGetFileInfoA("C:\\", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
        if (icons) SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(icons));
        if (FAILED(SHGetDesktopFolder(&s->desktop))) {
            char text[ERROR_TEXT_SIZE];
            FatalError("exp1:%s", FormatLastErrorText(text));
        }
        SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        FillLevel(dialog, tree, s, s->desktop, nullptr, TVI_ROOT);
        return TRUE;
    }
    case WM_NOTIFY: {
        NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->idFrom != IDC_DIR_TREE || !s) return FALSE;
        NMTREEVIEWA* nm = reinterpret_cast<NMTREEVIEWA*>(lParam);
        if (header->code == TVN_ITEMEXPANDINGA) Expand(dialog, header->hwndFrom, s, nm);
        else if (header->code == TVN_SELCHANGEDA) Selected(dialog, s, nm);
        else if (header->code == TVN_DELETEITEMA) Deleted(s, nm);
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) Ok(dialog, s);
        else if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, FALSE);
        return TRUE;
    }
    return FALSE;
}

bool ChooseInstallDirectory(char* buffer, uint32_t size, const char* initial) {
    if (!buffer || !size || !initial) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ChooserState state = {buffer, size, initial, nullptr, nullptr};
    if (FAILED(SHGetMalloc(&state.shellMalloc))) {
        ErrorDialog(IDD_ERROR, nullptr, true, GetLastError(), kExplore, __LINE__);
        return false;
    }
    SysInitCommonControls();
    INT_PTR result = SetupDialogBox(IDD_CHOOSE_DIRECTORY, mainWindow, ChooserProc,
                                     reinterpret_cast<LPARAM>(&state));
    if (state.desktop) state.desktop->Release();
    state.shellMalloc->Release();
    if (result == -1) {
        ErrorDialog(IDD_ERROR, nullptr, true, GetLastError(), kExplore, __LINE__);
        return false;
    }
    return result == TRUE;
}
