// Explore, portable half: the checks behind the chooser's OK button and the
// proposal for a folder picked in the tree.
#include "setup/install/explore.h"

#include <cstdio>
#include <cstring>

#include "kelda/core/os.h"
#include "setup/base/errors.h"
#include "setup/base/resource.h"
#include "setup/install/file_util.h"
#include "setup/install/install_os.h"

int PathLevels(const char* path) {
    if (!path || !*path) return -1;
    int n = 0;
    size_t length = strlen(path);
    for (size_t i = 0; i < length; ++i) {
        if (path[i] == '\\' && i + 1 < length) ++n;
    }
    return n;
}

void TrimTrailingSeparators(char* path) {
    size_t n = strlen(path);
    while (n && (path[n - 1] == '\\' || path[n - 1] == '/')) path[--n] = 0;
}

bool ValidateInstallPath(const char* path, int* dialogId) {
    char work[PATH_BUFFER];
    snprintf(work, sizeof work, "%s", path);
    TrimTrailingSeparators(work);
    if (KOsPathKind(work) == 2) return true;
    if (KOsPathKind(work) == 1) {
        if (dialogId) *dialogId = IDD_FOLDER_IS_FILE;
        return false;
    }
    // Cut back to the nearest existing ancestor.
    size_t cuts[64];
    int missing = 0;
    char probe[PATH_BUFFER];
    snprintf(probe, sizeof probe, "%s", work);
    for (;;) {
        char* last = strrchr(probe, '\\');
        if (!last || missing >= 64) return false;
        cuts[missing++] = strlen(probe);
        *last = 0;
        char root[PATH_BUFFER];
        // "C:" means the drive's current directory: test "C:\" instead.
        snprintf(root, sizeof root, "%s%s", probe, (strlen(probe) == 2 && probe[1] == ':') ? "\\" : "");
        int kind = KOsPathKind(root);
        if (kind == 2) break;
        if (kind == 1) {
            if (dialogId) *dialogId = IDD_FOLDER_IS_FILE;
            return false;
        }
    }
    // Make each missing level from the ancestor downwards. A level found
    // there after all (a query that failed, or another program) is not
    // ours: only the levels made here are removed.
    bool made[64] = {};
    bool ok = true;
    char level[PATH_BUFFER];
    for (int i = missing - 1; i >= 0; --i) {
        memcpy(level, work, cuts[i]);
        level[cuts[i]] = 0;
        if (KOsMakeDirectory(level)) {
            made[i] = true;
            continue;
        }
        int kind = KOsPathKind(level);
        if (kind == 2) continue;  // there already: nothing of ours to remove
        if (kind == 1 && dialogId) *dialogId = IDD_FOLDER_IS_FILE;
        ok = false;
        break;
    }
    // Remove what was made, innermost first. A removal that fails is tried
    // once more (a scanner may hold a new directory for a moment); one that
    // fails again keeps its parents too.
    for (int i = 0; i < missing; ++i) {
        if (!made[i]) continue;
        memcpy(level, work, cuts[i]);
        level[cuts[i]] = 0;
        if (!KOsRemoveDirectory(level) && !KOsRemoveDirectory(level)) break;
    }
    return ok;
}

char* ProposeInstallPath(const char* folder, char* buffer, uint32_t size) {
    char product[PATH_BUFFER];
    LoadResourceString(IDS_PRODUCT_DIR, product, sizeof product);
    char base[PATH_BUFFER];
    snprintf(base, sizeof base, "%s", folder);
    size_t n = strlen(base);
    if (n && base[n - 1] == '\\') base[n - 1] = 0;
    char joined[2 * PATH_BUFFER + 8];
    snprintf(joined, sizeof joined, "%s%s", base, product);
    uint32_t limit = size < uint32_t(PATH_BUFFER) ? size : uint32_t(PATH_BUFFER);
    snprintf(buffer, limit, "%s", joined);
    return buffer;
}

int CheckInstallPath(char* path, uint32_t size) {
    if (PathLevels(path) > 7) return IDD_FOLDER_INVALID;
    if (strlen(path) < 3 || path[1] != ':' || path[2] != '\\') return IDD_FOLDER_INVALID;
    char root[4] = {path[0], ':', '\\', 0};
    uint32_t type = OsDriveType(root);
    if (type == 5 || type <= 1) return IDD_FOLDER_INVALID;
    int dialog = IDD_FOLDER_INVALID;
    if (!ValidateInstallPath(path, &dialog)) return dialog;
    size_t n = strlen(path);
    if (n && path[n - 1] != '\\' && n + 1 < size) {
        path[n] = '\\';
        path[n + 1] = 0;
    }
    char marker[64], probe[PATH_BUFFER + 64];
    LoadResourceString(IDS_INSTALL_MARKER, marker, sizeof marker);
    snprintf(probe, sizeof probe, "%s%s", path, marker);
    if (KOsPathKind(probe) == 1) return IDS_ALREADY_INSTALLED;
    return 0;
}
