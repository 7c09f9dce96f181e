#include "tests/support/install_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "kelda/core/os.h"
#include "setup/install/file_util.h"
#include "setup/install/install_os.h"
#include "uninst/uninst_data.h"

static std::string Native(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    std::string p = path;
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
#endif
}

void RemoveTree(const std::string& path) {
    int kind = KOsPathKind(path.c_str());
    if (kind == 1) {
        KOsFileDelete(path.c_str());
        return;
    }
    if (kind != 2) return;
    DIR* dir = opendir(Native(path).c_str());
    if (dir) {
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        }
        closedir(dir);
        for (const std::string& n : names) RemoveTree(path + "\\" + n);
    }
    KOsRemoveDirectory(path.c_str());
}

std::string InstallScratch(const char* name) {
    char full[PATH_BUFFER];
    KOsFullPath(name, full, sizeof full);
    std::string p = full;
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    RemoveTree(p);
    KOsMakeDirectory(p.c_str());
    return p;
}

void PutFile(const std::string& path, const std::string& data) {
    KOSFILE f = KOsFileOpen(path.c_str(), KOS_FILE_READWRITE, KOS_CREATE_ALWAYS, 0);
    if (f == KOS_INVALID_FILE) return;
    uint32_t done = 0;
    KOsFileWrite(f, data.data(), static_cast<uint32_t>(data.size()), &done);
    KOsFileClose(f);
}

std::string GetFile(const std::string& path) {
    KOSFILE f = KOsFileOpen(path.c_str(), KOS_FILE_READ, KOS_OPEN_EXISTING, 0);
    if (f == KOS_INVALID_FILE) return "<missing>";
    std::string data;
    char buffer[4096];
    for (;;) {
        uint32_t got = 0;
        if (!KOsFileRead(f, buffer, sizeof buffer, &got) || got == 0) break;
        data.append(buffer, got);
    }
    KOsFileClose(f);
    return data;
}

bool PathIsFile(const std::string& path) { return KOsPathKind(path.c_str()) == 1; }
bool PathIsDir(const std::string& path) { return KOsPathKind(path.c_str()) == 2; }

bool LogItem::Save(KOSFILE file) {
    log->push_back("save:" + name);
    if (!saveResult) {
        KOsSetLastError(112);
        return false;
    }
    // A kind of its own (0x77), which no decoder takes for an installed thing.
    std::string bytes;
    UninstPutNumber(&bytes, 0x77);
    UninstPutString(&bytes, name);
    uint32_t written = 0;
    return KOsFileWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) && written == bytes.size();
}

void MoveItemsFailingAt(CUndo* from, CUndo* to, int failAt) {
    int index = 0;
    while (CUndoItem* item = from->TakePending()) {
        to->Add(index == failAt ? new FailAfterDo(item) : item);
        ++index;
    }
}
