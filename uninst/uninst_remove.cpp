// The removal engine: what uninst_remove.h describes, over UninstSystem.
#include "uninst/uninst_remove.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "uninst/uninst_check.h"
#include "uninst/uninst_journal.h"
#include "uninst/uninst_kinds.h"

const char uninstSharedKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char uninstJournalPointerKey[] = "Software\\KVOE Setup Journals";

namespace {

std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

int Depth(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), '\\')); }

std::string Failure(const std::string& what, uint32_t error) {
    char b[32];
    snprintf(b, sizeof b, " (error %u)", static_cast<unsigned>(error));
    return what + b;
}
}  // namespace

// The removal under way: the removers of the kinds' rows act through it.
class UninstRemoval {
public:
    UninstRemoval(const UninstSystem& sys, const UninstOptions& options, UninstReport* report)
        : sys_(sys), report_(report), self_(Lower(options.selfPath)), data_(Lower(options.dataPath)) {}

    // A file or shortcut of the records; the running uninstaller and the
    // data file go separately (UninstRemove).
    void Recorded(const std::string& path) {
        if (Lower(path) != self_ && Lower(path) != data_) File(path);
    }

    // The second pass's directories, collected in the first.
    std::vector<const UninstRecord*> dirs;

    // Deletes a file now, or at the restart when it cannot be deleted now
    // (in use). False only when it stays for good. With pendingToo, a file
    // that is not there is deleted at the restart all the same (quietly):
    // a shared library may still wait for the restart to take its place.
    bool File(const std::string& path, bool pendingToo = false) {
        files_.insert(Lower(path.substr(0, path.rfind('\\'))));
        if (sys_.DeleteFile(path.c_str())) {
            ++report_->removed;
            return true;
        }
        uint32_t error = sys_.LastError();
        if (Absent(error)) {
            if (pendingToo && sys_.DeleteAtRestart(path.c_str())) report_->quiet.push_back(path);
            return true;
        }
        if (sys_.DeleteAtRestart(path.c_str())) {
            report_->scheduled.push_back(path);
            return true;
        }
        report_->failed.push_back(Failure(path, error));
        return false;
    }

    void Value(const UninstRecord& r) {
        std::string what = std::string(UninstRootName(r.root)) + "\\" + r.path + ":" + r.name;
        if (sys_.DeleteValue(r.root, r.path.c_str(), r.name.c_str())) ++report_->removed;
        else report_->failed.push_back(Failure(what, sys_.LastError()));
    }

    void Key(const UninstRecord& r) {
        if (r.flags & UNINST_KEY_PERSISTENT) return;
        std::string what = std::string(UninstRootName(r.root)) + "\\" + r.path;
        if (r.flags & UNINST_KEY_KILLSUB) {
            if (sys_.DeleteKeyTree(r.root, r.path.c_str())) ++report_->removed;
            else report_->failed.push_back(Failure(what, sys_.LastError()));
            return;
        }
        bool deleted = false;
        if (!sys_.DeleteEmptyKey(r.root, r.path.c_str(), &deleted)) report_->failed.push_back(Failure(what, sys_.LastError()));
        else if (deleted) ++report_->removed;
    }

    // One product less uses the library named by the value: count it down,
    // and remove the library with its count when it was the last one. A
    // library whose count is missing is left alone (who else uses it is
    // unknown).
    void Shared(const UninstRecord& r) {
        uint32_t count = 0;
        if (!sys_.ReadDword(r.root, r.path.c_str(), r.name.c_str(), &count)) return;
        if (count > 1) {
            if (sys_.WriteDword(r.root, r.path.c_str(), r.name.c_str(), count - 1)) report_->shared.push_back(r.name);
            else report_->failed.push_back(Failure(r.name, sys_.LastError()));
            return;
        }
        // The count goes only with the library, so that a library that could
        // not be deleted is counted down again by the next attempt.
        if (File(r.name, true) && !sys_.DeleteValue(r.root, r.path.c_str(), r.name.c_str()))
            report_->failed.push_back(Failure(r.name, sys_.LastError()));
    }

    void Directory(const std::string& path) {
        if (sys_.RemoveDir(path.c_str())) {
            ++report_->removed;
            return;
        }
        uint32_t error = sys_.LastError();
        if (Absent(error)) return;
        std::vector<std::string> names;
        if (!sys_.ListDir(path.c_str(), &names) || names.empty()) {
            report_->failed.push_back(Failure(path, error));
            return;
        }
        // What is in it: things that go later (at the restart, loud or
        // quiet, or by the helper), directories of the records that stay,
        // and anything else (not installed: the user's).
        bool loud = false, restart = false, stays = false, other = false;
        for (const std::string& n : names) {
            std::string full = Lower(path + "\\" + n);
            if (helper_.count(full)) continue;
            if (Has(report_->scheduled, full)) loud = restart = true;
            else if (Has(report_->quiet, full)) restart = true;
            else if (stayed_.count(full)) stays = true;
            else other = true;
        }
        if (!stays && !other) {
            if (!restart) {
                // Only the uninstaller's image, or directories that held
                // only it: the helper removes this one after them.
                Helper(path);
                return;
            }
            if (sys_.DeleteAtRestart(path.c_str())) {
                (loud ? report_->scheduled : report_->quiet).push_back(path);
                return;
            }
        }
        // It stays. Worth a word only where the installation had put files
        // and something else is there (the user's files); a parent of a kept
        // folder, an outer level such as the start menu's folders, or a
        // folder the system cannot remove at the restart merely stays.
        stayed_.insert(Lower(path));
        (other && files_.count(Lower(path)) ? report_->kept : report_->left).push_back(path);
    }

    // Goes to the helper: the uninstaller's image, then directories.
    void Helper(const std::string& path) {
        report_->afterExit.push_back(path);
        helper_.insert(Lower(path));
    }

private:
    static bool Has(const std::vector<std::string>& paths, const std::string& lowered) {
        for (const std::string& s : paths)
            if (Lower(s) == lowered) return true;
        return false;
    }

    // The system's "file not found" and "path not found".
    static bool Absent(uint32_t error) { return error == 2 || error == 3; }

    const UninstSystem& sys_;
    UninstReport* report_;
    std::set<std::string> files_;   // directories that held files of the records
    std::set<std::string> stayed_;  // directories of the records that stay
    std::set<std::string> helper_;  // what the helper removes
    std::string self_, data_;       // lowered
};

namespace {

// Identity of a record for repeats: kind, root, paths without regard to case.
std::string Identity(const UninstRecord& r) {
    char b[24];
    snprintf(b, sizeof b, "%u %u ", static_cast<unsigned>(r.kind), static_cast<unsigned>(r.root));
    return b + Lower(r.path) + '\n' + Lower(r.name);
}

}  // namespace

void UninstRemovePath(UninstRemoval* removal, const UninstRecord& r) { removal->Recorded(r.path); }
void UninstRemoveDir(UninstRemoval* removal, const UninstRecord& r) { removal->Directory(r.path); }
void UninstRemoveKey(UninstRemoval* removal, const UninstRecord& r) { removal->Key(r); }

void UninstRemoveValue(UninstRemoval* removal, const UninstRecord& r) {
    if (UninstIsSharedRecord(r)) removal->Shared(r);
    else removal->Value(r);
}

bool UninstIsSharedRecord(const UninstRecord& r) {
    return r.kind == UNINST_VALUE && r.root == 0x80000002u && Lower(r.path) == Lower(uninstSharedKey) && r.type == 4;
}

size_t UninstStepCount(const std::vector<UninstRecord>& records) { return records.size() + 1; }

bool UninstRemove(const std::vector<UninstRecord>& records, const UninstSystem& sys, const UninstOptions& options,
                  UninstReport* report, UninstProgress progress, void* context) {
    *report = UninstReport();
    UninstRemoval removal(sys, options, report);
    std::set<std::string> seen;
    size_t total = UninstStepCount(records), done = 0;
    for (size_t i = records.size(); i-- > 0;) {
        const UninstRecord& r = records[i];
        // A decoded record always has its kind's row; one made otherwise
        // without a row is a step that does nothing.
        const UninstKind* kind = UninstKindOf(r.kind);
        if (!kind) {
            ++done;
            continue;
        }
        if (kind->deferred) {
            if (seen.insert(Identity(r)).second) removal.dirs.push_back(&r);
            continue;
        }
        // Every installation counted a shared library once: each record
        // counts it down once, repeats included.
        if (!UninstIsSharedRecord(r) && !seen.insert(Identity(r)).second) continue;
        if (progress) progress(context, done, total, (r.*kind->shown).c_str());
        kind->remove(&removal, r);
        ++done;
    }
    // The check goes with the data file; one that stays for good keeps it,
    // so that another run can still prove it.
    if (!options.dataPath.empty() && removal.File(options.dataPath) && !options.checkName.empty()) {
        bool deleted = false;
        if (!sys.DeleteValue(0x80000002u, uninstCheckKey, options.checkName.c_str()) ||
            !sys.DeleteEmptyKey(0x80000002u, uninstCheckKey, &deleted))
            report->failed.push_back(Failure(std::string("HKEY_LOCAL_MACHINE\\") + uninstCheckKey, sys.LastError()));
    }
    if (!options.selfPath.empty() && options.helper) {
        removal.Helper(options.selfPath);
    } else if (!options.selfPath.empty()) {
        if (sys.DeleteAtRestart(options.selfPath.c_str())) {
            report->quiet.push_back(options.selfPath);
        } else {
            report->failed.push_back(Failure(options.selfPath, sys.LastError()));
        }
    }
    // Deepest first; at equal depth the newer record first.
    std::stable_sort(removal.dirs.begin(), removal.dirs.end(),
                     [](const UninstRecord* a, const UninstRecord* b) { return Depth(a->path) > Depth(b->path); });
    for (const UninstRecord* d : removal.dirs) {
        const UninstKind* kind = UninstKindOf(d->kind);
        if (progress) progress(context, done, total, (d->*kind->shown).c_str());
        kind->remove(&removal, *d);
        ++done;
    }
    if (progress) progress(context, total, total, "");
    return report->failed.empty();
}

bool UninstFinish(const UninstSystem& sys, const std::string& image, const std::vector<std::string>& dirs,
                  const std::string& copy, int attempts, void (*pause)()) {
    bool ok = true, gone = false;
    for (int i = 0; i < attempts && !gone; ++i) {
        if (i && pause) pause();
        gone = sys.DeleteFile(image.c_str()) || sys.LastError() == 2 || sys.LastError() == 3;
    }
    if (gone) {
        // One that is not empty (something was put there meanwhile) stays.
        for (const std::string& d : dirs) sys.RemoveDir(d.c_str());
    } else {
        ok = sys.DeleteAtRestart(image.c_str());
        for (const std::string& d : dirs) ok = sys.DeleteAtRestart(d.c_str()) && ok;
    }
    if (!copy.empty()) ok = sys.DeleteAtRestart(copy.c_str()) && ok;
    return ok;
}

namespace {
const uint32_t kLocalMachine = 0x80000002u;

// The names of the pointer values that name journal; *key (when given) the
// key of the first. False when the pointers cannot be read.
bool PointersTo(const UninstSystem& sys, const std::string& journal, std::vector<std::string>* names,
                std::string* key) {
    std::vector<std::pair<std::string, std::string>> values;
    if (!sys.ListStrings(kLocalMachine, uninstJournalPointerKey, &values)) return false;
    for (const auto& value : values) {
        std::string secret, named;
        if (JournalPointerDecode(value.second, &secret, &named) && Lower(named) == Lower(journal)) {
            if (names->empty() && key) *key = secret;
            names->push_back(value.first);
        }
    }
    return true;
}
}  // namespace

bool UninstJournalKey(const UninstSystem& sys, const std::string& journal, std::string* key) {
    key->clear();
    std::vector<std::string> names;
    return PointersTo(sys, journal, &names, key) && !key->empty();
}

bool UninstDropJournalPointer(const UninstSystem& sys, const std::string& journal) {
    std::vector<std::string> names;
    if (!PointersTo(sys, journal, &names, nullptr)) return sys.LastError() == 2;
    bool ok = true;
    for (const std::string& n : names) ok = sys.DeleteValue(kLocalMachine, uninstJournalPointerKey, n.c_str()) && ok;
    bool deleted = false;
    return sys.DeleteEmptyKey(kLocalMachine, uninstJournalPointerKey, &deleted) && ok;
}
