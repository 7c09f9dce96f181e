// windriver: finds windows of other programs and works their controls, for
// end-to-end tests under Wine. Runs as a console program in the same prefix.
//
//   windriver find [--class C] [--title T] [--contains T] [--timeout MS]
//       prints the handle (hex) of the first visible top-level window that
//       matches; exit 1 when none appears in time
//   windriver texts HWND        the window's text, then one line per child:
//                               id <TAB> class <TAB> text
//   windriver click HWND BUTTON presses the child button with that text
//                               (ignoring '&') or that numeric id
//   windriver rect HWND         client area in screen coordinates: X Y W H
//   windriver gone HWND [MS]    waits until the window no longer exists
//   windriver close HWND        posts WM_CLOSE
//   windriver settext HWND ID TEXT   sets the text of a child control (and of
//                                    the edit inside a combo box)
//   windriver progress HWND ID  position of a progress-bar child
//   windriver foreground        the handle (hex) of the foreground window
//   windriver post HWND NAME    posts the registered message NAME (0, 0)
//   windriver state HWND ID     "visible enabled" of a child (1 or 0 each)
//   windriver selection HWND ID "START END FIRSTLINE" of an edit control
//   windriver browse HWND PATH  selects PATH in a shell folder browser
//                               (BFFM_SETSELECTION with the path copied into
//                               the browser's process); exit 1 on failure
//   windriver treeselect HWND PATH  in the first tree-view child of HWND,
//                               expands and selects the item reached by the
//                               backslash-separated item texts of PATH,
//                               starting at a top-level item; exit 1 when
//                               an item is missing
//   windriver volatilekey ROOT KEY   creates a volatile registry key (ROOT
//                               HKLM or HKCU): it cannot have lasting
//                               subkeys, which makes creating them fail
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct FindQuery {
    const char* cls = nullptr;
    const char* title = nullptr;
    const char* contains = nullptr;
    HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
    FindQuery* q = reinterpret_cast<FindQuery*>(param);
    if (!IsWindowVisible(hwnd)) return TRUE;
    char text[512], cls[256];
    GetWindowTextA(hwnd, text, sizeof text);
    GetClassNameA(hwnd, cls, sizeof cls);
    if (q->cls && lstrcmpiA(cls, q->cls) != 0) return TRUE;
    if (q->title && strcmp(text, q->title) != 0) return TRUE;
    if (q->contains && !strstr(text, q->contains)) return TRUE;
    q->found = hwnd;
    return FALSE;
}

// Memory in another process, for messages whose parameters are pointers.
struct RemoteBlock {
    HANDLE process = nullptr;
    char* address = nullptr;
    RemoteBlock(HWND window, size_t size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ, FALSE, pid);
        if (process)
            address = static_cast<char*>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    }
    ~RemoteBlock() {
        if (address) VirtualFreeEx(process, address, 0, MEM_RELEASE);
        if (process) CloseHandle(process);
    }
    bool ok() const { return address != nullptr; }
    bool Write(size_t offset, const void* data, size_t size) {
        return WriteProcessMemory(process, address + offset, data, size, nullptr);
    }
    bool Read(size_t offset, void* data, size_t size) {
        return ReadProcessMemory(process, address + offset, data, size, nullptr);
    }
};

// The text of a tree-view item of another process.
std::string TreeItemText(HWND tree, HTREEITEM item, RemoteBlock& remote) {
    TVITEMA tv;
    ZeroMemory(&tv, sizeof tv);
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = remote.address + sizeof tv;
    tv.cchTextMax = 260;
    char text[261] = {0};
    if (!remote.Write(0, &tv, sizeof tv) || !remote.Write(sizeof tv, text, 1)) return std::string();
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(remote.address));
    remote.Read(sizeof tv, text, 260);
    return text;
}

HWND ParseHandle(const char* s) { return reinterpret_cast<HWND>(strtoul(s, nullptr, 16)); }

std::string WithoutAmpersands(const char* s) {
    std::string r;
    for (; *s; ++s)
        if (*s != '&') r += *s;
    return r;
}

struct ButtonQuery {
    std::string text;
    int id = -1;
    HWND found = nullptr;
};

BOOL CALLBACK MatchButton(HWND hwnd, LPARAM param) {
    ButtonQuery* q = reinterpret_cast<ButtonQuery*>(param);
    char text[512];
    GetWindowTextA(hwnd, text, sizeof text);
    if ((q->id >= 0 && GetDlgCtrlID(hwnd) == q->id) || (q->id < 0 && WithoutAmpersands(text) == q->text)) {
        q->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK PrintChild(HWND hwnd, LPARAM) {
    char text[2048], cls[256];
    // Edit controls keep their text themselves: ask them (GetWindowText of
    // another process's window reads only the window's own caption).
    DWORD_PTR copied = 0;
    text[0] = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                             2000, &copied))
        GetWindowTextA(hwnd, text, sizeof text);
    text[sizeof text - 1] = 0;
    GetClassNameA(hwnd, cls, sizeof cls);
    for (char* p = text; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    printf("%d\t%s\t%s\n", GetDlgCtrlID(hwnd), cls, text);
    return TRUE;
}

int Usage() {
    fprintf(stderr, "usage: windriver find|texts|click|rect|gone|close|settext|progress|state|browse|treeselect|volatilekey|foreground|post ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "find") {
        FindQuery q;
        DWORD timeout = 10000;
        for (int i = 2; i + 1 < argc; i += 2) {
            if (!strcmp(argv[i], "--class")) q.cls = argv[i + 1];
            else if (!strcmp(argv[i], "--title")) q.title = argv[i + 1];
            else if (!strcmp(argv[i], "--contains")) q.contains = argv[i + 1];
            else if (!strcmp(argv[i], "--timeout")) timeout = strtoul(argv[i + 1], nullptr, 10);
            else return Usage();
        }
        DWORD start = GetTickCount();
        for (;;) {
            q.found = nullptr;
            EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&q));
            if (q.found) {
                printf("%lx\n", reinterpret_cast<unsigned long>(q.found));
                return 0;
            }
            if (GetTickCount() - start >= timeout) return 1;
            Sleep(100);
        }
    }
    if (cmd == "foreground") {
        printf("%lx\n", reinterpret_cast<unsigned long>(GetForegroundWindow()));
        return 0;
    }
    if (cmd == "volatilekey" && argc >= 4) {
        HKEY root = !strcmp(argv[2], "HKLM") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        HKEY key;
        DWORD disposition;
        if (RegCreateKeyExA(root, argv[3], 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition) != ERROR_SUCCESS)
            return 1;
        RegCloseKey(key);
        return 0;
    }
    if (argc < 3) return Usage();
    HWND hwnd = ParseHandle(argv[2]);
    if (!IsWindow(hwnd)) {
        if (cmd == "gone") return 0;
        fprintf(stderr, "windriver: no window %s\n", argv[2]);
        return 1;
    }
    if (cmd == "texts") {
        char text[4096];
        GetWindowTextA(hwnd, text, sizeof text);
        printf("%s\n", text);
        EnumChildWindows(hwnd, PrintChild, 0);
        return 0;
    }
    if (cmd == "click" && argc >= 4) {
        ButtonQuery q;
        char* end;
        long id = strtol(argv[3], &end, 10);
        if (*argv[3] && !*end) q.id = static_cast<int>(id);
        else q.text = WithoutAmpersands(argv[3]);
        EnumChildWindows(hwnd, MatchButton, reinterpret_cast<LPARAM>(&q));
        if (!q.found) {
            fprintf(stderr, "windriver: no button %s\n", argv[3]);
            return 1;
        }
        // Posted, not sent: the dialog's owner may be blocked in a modal loop.
        PostMessageA(GetParent(q.found), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(q.found), BN_CLICKED),
                     reinterpret_cast<LPARAM>(q.found));
        return 0;
    }
    if (cmd == "rect") {
        RECT r;
        GetClientRect(hwnd, &r);
        POINT p = {0, 0};
        ClientToScreen(hwnd, &p);
        printf("%ld %ld %ld %ld\n", p.x, p.y, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (cmd == "gone") {
        DWORD timeout = argc >= 4 ? strtoul(argv[3], nullptr, 10) : 10000;
        DWORD start = GetTickCount();
        while (IsWindow(hwnd)) {
            if (GetTickCount() - start >= timeout) return 1;
            Sleep(100);
        }
        return 0;
    }
    if (cmd == "post" && argc >= 4) {
        UINT message = RegisterWindowMessageA(argv[3]);
        return message && PostMessageA(hwnd, message, 0, 0) ? 0 : 1;
    }
    if (cmd == "close") {
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
        return 0;
    }
    if (cmd == "settext" && argc >= 5) {
        HWND child = GetDlgItem(hwnd, atoi(argv[3]));
        if (!child) return 1;
        SendMessageA(child, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
        // A combo box (as the file dialogs' name box) keeps its text in an
        // edit control inside it, possibly one combo box further down.
        HWND inner = child;
        for (int depth = 0; depth < 3 && inner; ++depth) {
            HWND edit = FindWindowExA(inner, nullptr, "Edit", nullptr);
            if (edit) {
                SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
                break;
            }
            inner = FindWindowExA(inner, nullptr, nullptr, nullptr);
        }
        return 0;
    }
    if (cmd == "progress" && argc >= 4) {
        HWND child = GetDlgItem(hwnd, atoi(argv[3]));
        if (!child) return 1;
        printf("%ld\n", static_cast<long>(SendMessageA(child, PBM_GETPOS, 0, 0)));
        return 0;
    }
    if (cmd == "state" && argc >= 4) {
        HWND child = GetDlgItem(hwnd, atoi(argv[3]));
        if (!child) return 1;
        printf("%d %d\n", IsWindowVisible(child) ? 1 : 0, IsWindowEnabled(child) ? 1 : 0);
        return 0;
    }
    if (cmd == "selection" && argc >= 4) {
        HWND child = GetDlgItem(hwnd, atoi(argv[3]));
        if (!child) return 1;
        LRESULT range = SendMessageA(child, EM_GETSEL, 0, 0);
        // The first visible line too: a text shown from the top has 0.
        printf("%d %d %ld\n", LOWORD(range), HIWORD(range),
               static_cast<long>(SendMessageA(child, EM_GETFIRSTVISIBLELINE, 0, 0)));
        return 0;
    }
    if (cmd == "treeselect" && argc >= 4) {
        HWND tree = FindWindowExA(hwnd, nullptr, WC_TREEVIEWA, nullptr);
        if (!tree) return 1;
        RemoteBlock remote(tree, sizeof(TVITEMA) + 264);
        if (!remote.ok()) return 1;
        std::string path = argv[3];
        HTREEITEM item = TreeView_GetRoot(tree);
        size_t start = 0;
        for (;;) {
            size_t end = path.find('\\', start);
            std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            while (item && lstrcmpiA(TreeItemText(tree, item, remote).c_str(), name.c_str()) != 0)
                item = TreeView_GetNextSibling(tree, item);
            if (!item) {
                fprintf(stderr, "windriver: no tree item %s\n", name.c_str());
                return 1;
            }
            if (end == std::string::npos) break;
            TreeView_Expand(tree, item, TVE_EXPAND);
            item = TreeView_GetChild(tree, item);
            start = end + 1;
        }
        TreeView_SelectItem(tree, item);
        return 0;
    }
    if (cmd == "browse" && argc >= 4) {
        // The browser reads the path from its own address space.
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ, FALSE, pid);
        if (!process) return 1;
        size_t size = strlen(argv[3]) + 1;
        void* remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
        bool ok = remote && WriteProcessMemory(process, remote, argv[3], size, nullptr);
        if (ok) SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(remote));
        if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        CloseHandle(process);
        return ok ? 0 : 1;
    }
    return Usage();
}
