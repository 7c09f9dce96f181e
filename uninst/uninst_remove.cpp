// The removal engine: what uninst_remove.h describes, over UninstSystem.
#include "uninst/uninst_remove.h"

#include <algorithm>
#include <cstdio>
#include <set>

const char uninstSharedKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

namespace {

std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

int Depth(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), '\\')); }

// True when path lies inside dir (compared without regard to case).
bool Inside(const std::string& path, const std::string& dir) {
    std::string p = Lower(path), d = Lower(dir);
    if (!d.empty() && d.back() != '\\') d += '\\';
    return p.size() > d.size() && p.compare(0, d.size(), d) == 0;
}

std::string Failure(const std::string& what, uint32_t error) {
    char b[32];
    snprintf(b, sizeof b, " (error %u)", static_cast<unsigned>(error));
    return what + b;
}

class Removal {
public:
    Removal(const UninstSystem& sys, UninstReport* report) : sys_(sys), report_(report) {}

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
        if (!sys_.ListDir(path.c_str(), &names)) {
            report_->failed.push_back(Failure(path, error));
            return;
        }
        // Only files waiting for the restart in it: it can go then.
        bool loud = false, quiet = false;
        for (const std::string& s : report_->scheduled) loud = loud || Inside(s, path);
        for (const std::string& s : report_->quiet) quiet = quiet || Inside(s, path);
        if ((loud || quiet) && OnlyPending(path, names) && sys_.DeleteAtRestart(path.c_str())) {
            (loud ? report_->scheduled : report_->quiet).push_back(path);
            return;
        }
        // Kept. Worth a word only where the installation had put files (the
        // user's files are there); an outer level such as the start menu's
        // folders merely holds other things.
        if (names.empty()) report_->failed.push_back(Failure(path, error));
        else (files_.count(Lower(path)) ? report_->kept : report_->left).push_back(path);
    }

private:
    // Every entry of the directory waits for the restart.
    bool OnlyPending(const std::string& path, const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            std::string full = Lower(path + "\\" + n);
            bool found = false;
            for (const std::string& s : report_->scheduled) found = found || Lower(s) == full;
            for (const std::string& s : report_->quiet) found = found || Lower(s) == full;
            if (!found) return false;
        }
        return true;
    }

    // The system's "file not found" and "path not found".
    static bool Absent(uint32_t error) { return error == 2 || error == 3; }

    const UninstSystem& sys_;
    UninstReport* report_;
    std::set<std::string> files_;  // directories that held files of the records
};

// Identity of a record for repeats: kind, root, paths without regard to case.
std::string Identity(const UninstRecord& r) {
    char b[24];
    snprintf(b, sizeof b, "%u %u ", static_cast<unsigned>(r.kind), static_cast<unsigned>(r.root));
    return b + Lower(r.path) + '\n' + Lower(r.name);
}

}  // namespace

bool UninstIsSharedRecord(const UninstRecord& r) {
    return r.kind == UNINST_VALUE && r.root == 0x80000002u && Lower(r.path) == Lower(uninstSharedKey) && r.type == 4;
}

size_t UninstStepCount(const std::vector<UninstRecord>& records) { return records.size() + 1; }

bool UninstRemove(const std::vector<UninstRecord>& records, const UninstSystem& sys, const UninstOptions& options,
                  UninstReport* report, UninstProgress progress, void* context) {
    *report = UninstReport();
    Removal removal(sys, report);
    std::set<std::string> seen;
    std::vector<const UninstRecord*> dirs;
    size_t total = UninstStepCount(records), done = 0;
    std::string self = Lower(options.selfPath), data = Lower(options.dataPath);
    for (size_t i = records.size(); i-- > 0;) {
        const UninstRecord& r = records[i];
        if (r.kind == UNINST_DIR) {
            if (seen.insert(Identity(r)).second) dirs.push_back(&r);
            continue;
        }
        // Every installation counted a shared library once: each record
        // counts it down once, repeats included.
        bool shared = UninstIsSharedRecord(r);
        if (!shared && !seen.insert(Identity(r)).second) continue;
        if (progress) progress(context, done, total, r.kind == UNINST_VALUE ? r.name.c_str() : r.path.c_str());
        switch (r.kind) {
        case UNINST_FILE:
        case UNINST_LINK:
            if (Lower(r.path) != self && Lower(r.path) != data) removal.File(r.path);
            break;
        case UNINST_VALUE:
            if (shared) removal.Shared(r);
            else removal.Value(r);
            break;
        case UNINST_KEY:
            removal.Key(r);
            break;
        }
        ++done;
    }
    if (!options.dataPath.empty()) removal.File(options.dataPath);
    if (!options.selfPath.empty()) {
        if (sys.DeleteAtRestart(options.selfPath.c_str())) {
            report->quiet.push_back(options.selfPath);
        } else {
            report->failed.push_back(Failure(options.selfPath, sys.LastError()));
        }
    }
    // Deepest first; at equal depth the newer record first.
    std::stable_sort(dirs.begin(), dirs.end(),
                     [](const UninstRecord* a, const UninstRecord* b) { return Depth(a->path) > Depth(b->path); });
    for (const UninstRecord* d : dirs) {
        if (progress) progress(context, done, total, d->path.c_str());
        removal.Directory(d->path);
        ++done;
    }
    if (progress) progress(context, total, total, "");
    return report->failed.empty();
}
