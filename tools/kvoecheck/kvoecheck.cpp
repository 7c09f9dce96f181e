// kvoecheck: the packer's check of a package before it ships.
//
//   kvoecheck [--quiet] [--product FILE] PACKAGE DISTDIR
//   kvoecheck --statements
//
// PACKAGE is the setup executable with its archive behind it, as the packer
// has just made it; DISTDIR the distribution it was made from (for the file
// names in the messages). The setup's own readers run on the package's own
// archive, exactly as at start-up, but every action and dialog is replaced
// by one that only records: the visual script "setupdat\setup.vis", every
// visual script a vscript action names, every install script reached by an
// install or iscript action or an iscript condition, and their @ includes.
// Then every file a script names must be in the archive (images, sounds,
// fonts, videos, licence texts, the archived sources of file blocks) and
// every screen an action names must be defined; an install script that an
// install action or the unattended statement performs must name its
// uninstall data file. The file-block names the reader refuses (leaving
// the block's folder, a drive, a stream, a device) are its syntax errors.
//
// Errors go to standard error as "FILE:LINE: error: ..." (FILE relative to
// DISTDIR), warnings as "FILE[:LINE]: warning: ...": files no script refers
// to, no unattended statement, a file installed twice, '..' in a
// destination, a shortcut straight in $(progmenu), a script or text saved
// as UTF-8.
// Exit status: 0 no errors, 1 errors, 2 usage or a package that cannot be
// read.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/kmem.h"
#include "setup/base/errors.h"
#include "setup/base/seams.h"
#include "setup/base/state.h"
#include "setup/base/resource.h"
#include "setup/install/file_util.h"
#include "setup/install/reg_helpers.h"
#include "setup/install/safe_kf.h"
#include "setup/install/seams.h"
#include "setup/screens/seams.h"
#include "setup/screens/vscript.h"
#include "setup/script/iscript.h"
#include "setup/screens/procs.h"
#include "setup/script/script_reader.h"
#include "setup/script/seams.h"
#include "setup/script/stable.h"
#include "tools/zaf/cp1252.h"

namespace {

struct Location {
    std::string file;  // archived name of the script
    int line = 0;
};

struct Unwind {
    std::string text;
};

std::string distDir;
int errors = 0;
int warnings = 0;
// A script that could not be read to its end: what it would have named is
// unknown, so files are not reported as unreferenced then.
bool readStopped = false;

std::map<const void*, Location> where;  // objects the readers read
Location lastNoted;                     // the newest of them
std::set<std::string> referenced;       // lower-cased archived names
std::vector<std::string> failedOpens;   // since the current read began
std::vector<std::pair<std::string, Location>> screenUses;
std::set<std::string> visualScripts;    // read or queued
std::vector<std::pair<std::string, Location>> visualQueue;
std::set<std::string> installScripts;   // checked

// A syntax error as the reader saw it, before the fatal box.
struct ScriptErrorSeen {
    bool seen = false;
    Location at;
    std::string message, found, expected;
    int foundLine = 0, openQuoteLine = 0;
} scriptError;

// Install scripts read, and whether each names its uninstall data file.
std::map<std::string, bool> uninstallFileOf;
std::set<std::string> noUninstallReported;

// The scripts and texts the readers read through the file cache.
std::vector<std::string> cachedFiles;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// An archived name as the file of the distribution it came from.
std::string DiskName(const std::string& archived) {
    std::string s = cp1252::ToUtf8(archived);
    for (char& c : s) {
        if (c == '\\') c = '/';
    }
    return s;
}

std::string Place(const Location& at) {
    if (at.file.empty()) return "(unknown)";
    std::string s = DiskName(at.file);
    if (at.line > 0) s += ":" + std::to_string(at.line);
    return s;
}

void Error(const Location& at, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s: error: %s\n", Place(at).c_str(), text);
    ++errors;
}

void Warning(const Location& at, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s: warning: %s\n", Place(at).c_str(), text);
    ++warnings;
}

void OnScriptError(const char* file, int line, const char* message, const char* found, const char* expected,
                   int foundLine, int openQuoteLine) {
    scriptError.seen = true;
    scriptError.foundLine = foundLine;
    scriptError.openQuoteLine = openQuoteLine;
    scriptError.at = {file ? file : "", line};
    scriptError.message = message ? message : "";
    scriptError.found = found ? cp1252::ToUtf8(found) : "";
    scriptError.expected = expected ? expected : "";
}

void OnObject(const void* object, const char* file, int line) {
    lastNoted = {file ? file : "", line};
    where[object] = lastNoted;
}

Location WhereIs(const void* object) {
    auto it = where.find(object);
    return it == where.end() ? Location{} : it->second;
}

// Where a field naming a file was read, else where its object was.
Location FieldAt(const void* field, const Location& owner) {
    auto it = field ? where.find(field) : where.end();
    return it == where.end() ? owner : it->second;
}

[[noreturn]] void OnFatal(const char* text) { throw Unwind{text ? text : ""}; }

bool UnwindReport(uint32_t code, const char*, int, const char*, bool, uint32_t, const char*, const char*) {
    char text[64];
    snprintf(text, sizeof text, "runtime error 0x%08X", code);
    throw Unwind{text};
}

// The raw bytes of an archived file ("" when it cannot be read).
std::string ArchivedText(const std::string& name) {
    HKFILE f = nullptr;
    if (!KFileOpenFrom(setupArchive, name.c_str(), 0, &f)) return "";
    uint32_t size = KFileSize(f, nullptr);
    std::string text(size == 0xFFFFFFFFu ? 0 : size, '\0');
    uint32_t got = 0;
    if (!text.empty() && !KFileRead(f, &text[0], size, &got, nullptr)) got = 0;
    KFileClose(f);
    text.resize(got);
    return text;
}

// Whether a text was saved as UTF-8: a byte-order mark, or bytes above 127
// that all form UTF-8 sequences (at least one). Windows-1252 text with
// such bytes almost never forms only valid sequences; images never do.
// Gives what was seen and its line, or "" for none.
std::string Utf8Note(const std::string& name, int* lineOut = nullptr) {
    std::string text = ArchivedText(name);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        if (lineOut) *lineOut = 1;
        return "the file is saved as UTF-8 (it begins with a byte-order mark)";
    }
    int line = 1, firstLine = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') ++line;
        if (c == 0) return "";
        if (c < 0x80) continue;
        int more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || c < 0xC2) return "";
        for (int k = 1; k <= more; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return "";
        }
        if (!firstLine) firstLine = line;
        i += static_cast<size_t>(more);
    }
    if (!firstLine) return "";
    if (lineOut) *lineOut = firstLine;
    return "the file is saved as UTF-8 (UTF-8 sequences from line " + std::to_string(firstLine) + " on)";
}

// Reports the end of one read: the syntax error the reader met, or the
// fatal text of another error, or includes that could not be opened.
void ReportRead(const std::string& script, bool unwound, const std::string& fatal) {
    if (unwound || !failedOpens.empty()) readStopped = true;
    if (unwound && scriptError.seen) {
        Location at = scriptError.at.file.empty() ? Location{script, 0} : scriptError.at;
        std::string message = scriptError.message;
        if (!message.empty() && message.back() == '.') message.pop_back();
        std::string utf8 = Utf8Note(at.file);
        if (scriptError.openQuoteLine)
            Error(at, "unterminated string: a quote on line %d is not closed before the end of its line (found %s next)",
                  scriptError.openQuoteLine, scriptError.found.c_str());
        else if (!utf8.empty() && scriptError.message == "unrecognized token.")
            Error(at, "found %s: %s; scripts are read as Windows-1252: save the file in that code page",
                  scriptError.found.c_str(), utf8.c_str());
        else if (scriptError.expected == "';'" && scriptError.foundLine && scriptError.foundLine != at.line)
            Error(at, "missing ';' at the end of the statement (found %s on line %d)", scriptError.found.c_str(),
                  scriptError.foundLine);
        else if (scriptError.expected == "';'")
            Error(at, "missing ';' at the end of the statement (found %s)", scriptError.found.c_str());
        else if (!scriptError.expected.empty())
            Error(at, "found %s, expected %s", scriptError.found.c_str(), scriptError.expected.c_str());
        else
            Error(at, "found %s: %s", scriptError.found.c_str(), message.c_str());
    } else if (unwound) {
        // "Error in script file X, line N: ..." texts carry their own place.
        Location at = lastNoted.file.empty() ? Location{script, 0} : lastNoted;
        Error(at, "%s", fatal.c_str());
    }
    for (const std::string& name : failedOpens) {
        Location at{script, 0};
        Error(at, "no file %s in the distribution (included or read by this script)", DiskName(name).c_str());
    }
    scriptError = ScriptErrorSeen{};
    failedOpens.clear();
}

bool InArchive(const std::string& name) {
    HKFILE f = nullptr;
    if (!KFileOpenFrom(setupArchive, name.c_str(), 0, &f)) return false;
    KFileClose(f);
    return true;
}

// A file a script names: it must be in the archive.
bool Need(const char* name, const Location& at, const char* what) {
    if (!name || !*name) return false;
    referenced.insert(Lower(name));
    if (InArchive(name)) return true;
    Error(at, "no file %s in the distribution (%s)", DiskName(name).c_str(), what);
    return false;
}

// ---- Reading through the archive, recording every name asked for --------

bool BackendOpen(const char* name, HKFILE* file) {
    if (name) referenced.insert(Lower(name));
    if (KFileOpen(name, file)) return true;
    if (name) failedOpens.push_back(name);
    return false;
}
char* CachedRead(const char* name, uint32_t* size) {
    char* data = ReadArchiveFileAll(name, size);
    if (data && name) cachedFiles.push_back(name);
    return data;
}

bool BackendClose(HKFILE file) { return KFileClose(file); }
uint32_t BackendSize(HKFILE file, uint32_t* high) { return KFileSize(file, high); }
uint32_t BackendSeek(HKFILE file, int32_t distance, int32_t* high, uint32_t method) {
    return KFileSeek(file, distance, high, method);
}
bool BackendRead(HKFILE file, void* buffer, uint32_t count, uint32_t* done, KOSOVERLAPPED* overlapped) {
    return KFileRead(file, buffer, count, done, overlapped);
}

// ---- Install scripts -------------------------------------------------------

bool PromptDirectory(char* buffer, uint32_t size, const char* initial) {
    snprintf(buffer, size, "%s", initial && *initial ? initial : "C:\\Program Files");
    return true;
}

std::vector<std::pair<std::string, std::string>> product;

std::string LowerPath(std::string s) {
    s = Lower(s);
    while (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

bool HasDotDot(const char* path) {
    std::string p = path ? path : "";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find_first_of("\\/", start);
        if (end == std::string::npos) end = p.size();
        if (p.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// What a script records that the setup would install well but the user's
// machine would regret: a file installed twice, a folder above another by
// '..', a shortcut straight in the Start menu's Programs folder.
void CheckPlan(const IScriptParser* parser) {
    std::map<std::string, Location> installed;
    for (const TFBlock* b = parser->plan().fileBlocks; b; b = b->next) {
        Location at = WhereIs(b);
        if (HasDotDot(b->destination))
            Warning(at, "the destination %s has a '..' part: the files go to a folder above it", b->destination);
        for (const TFName* e = b->entries; e; e = e->next) {
            std::string key = (e->flags & FF_INZAF) ? LowerPath(b->destination) + "|" + Lower(e->name)
                                                    : LowerPath(b->destination) + "\\" + Lower(e->name);
            Location eat = WhereIs(e);
            auto seen = installed.emplace(key, eat);
            if (!seen.second)
                Warning(eat, "%s\\%s is installed twice (also at %s); the uninstall data records it twice",
                        b->destination, e->name, Place(seen.first->second).c_str());
        }
    }
    SYMBOL* programs = findSymbol("progmenu");
    std::string menu = programs && programs->type == SYM_STRING && programs->value
                           ? LowerPath(static_cast<const char*>(programs->value))
                           : "";
    for (const TLink* l = parser->plan().links; l; l = l->next) {
        const char* slash = l->link ? strrchr(l->link, '\\') : nullptr;
        if (!slash || menu.empty()) continue;
        if (LowerPath(std::string(l->link, static_cast<size_t>(slash - l->link))) == menu)
            Warning(WhereIs(l), "the shortcut %s lies straight in $(progmenu): give the product a folder of its own "
                                "there ($(progmenu)\\Product\\%s)", slash + 1, slash + 1);
    }
}

// An install script that an install action (or /S) performs must name its
// uninstall data file: the installation fails on every machine without one.
void NeedUninstallFile(const std::string& name, const Location& at) {
    auto it = uninstallFileOf.find(Lower(name));
    if (it == uninstallFileOf.end() || it->second || !noUninstallReported.insert(Lower(name)).second) return;
    Error(Location{name, 0}, "no uninstallfile statement: the installation fails on every machine (installed by %s)",
          Place(at).c_str());
}

void CheckInstallScript(const std::string& name, const Location& at, bool performed) {
    if (!installScripts.insert(Lower(name)).second) {
        if (performed) NeedUninstallFile(name, at);
        return;
    }
    if (!Need(name.c_str(), at, "install script")) return;
    IScriptParser* parser = new IScriptParser(name.c_str());
    bool unwound = false;
    int result = 0;
    std::string fatal;
    try {
        result = parser->run();
    } catch (const Unwind& u) {
        unwound = true;
        fatal = u.text;
    }
    ReportRead(name, unwound, fatal);
    if (!unwound && parser->plan().uninstaller) {
        // The product the package installs, for the packer's version
        // resources (kvoecheck --product).
        const TUninstaller* u = parser->plan().uninstaller;
        auto text = [](const char* t) { return std::string(t ? t : ""); };
        product = {{"key", text(u->key)}, {"name", text(u->name)}, {"publisher", text(u->publisher)},
                   {"version", text(u->version)}};
    }
    if (!unwound) {
        // A script that a fail statement (or a stop) ended on the build
        // machine may name its data file further on.
        uninstallFileOf[Lower(name)] = parser->plan().uninstallFile != nullptr || result != 1;
        if (performed) NeedUninstallFile(name, at);
        CheckPlan(parser);
        for (TFBlock* b = parser->plan().fileBlocks; b; b = b->next) {
            // Only archived sources come from the package; the others are
            // read from the disk the setup runs from.
            if (!(b->flags & FF_ARCHIVED)) continue;
            for (TFName* e = b->entries; e; e = e->next) {
                if (e->flags & FF_CREATED) continue;
                std::string source = std::string(b->source) + "\\" + e->name;
                Need(source.c_str(), WhereIs(e), "file-block source");
            }
        }
    }
    delete parser;
}

// ---- Action and dialog stand-ins that perform nothing ----------------------

void NoOp() {}
int BuildNothing() { return 0; }
void Push(const char* name) {
    if (name) screenUses.push_back({name, lastNoted});
}
int PlaySound(void*, bool, bool) { return 1; }
int AgreeLicense(const char*) { return 1; }
bool No() { return false; }
bool Opened(const char*) { return true; }
int InstallScript(const char* name, bool perform) {
    if (name) CheckInstallScript(name, lastNoted, perform);
    return 1;
}
int PlayVideos(const char* list) {
    Location at = lastNoted;
    for (const char* v = list; v && *v; v = MultiSzNext(v)) Need(v, at, "video");
    return 1;
}
bool CurrentDirectory(char* buffer, uint32_t size) {
    snprintf(buffer, size, "C:\\");
    return true;
}
bool SetDirectory(const char*) { return true; }
bool CreateProcess(const char*, void**, void**, uint32_t* error) {
    *error = 0;
    return false;
}
int WaitForInput(void*, uint32_t) { return 0; }
bool ProcessRunning(void*) { return false; }
void WaitExit(void*, uint32_t) {}
void CloseHandle(void*) {}
int Answer(int, const char*) { return 0; }
int AnswerBox(const char*, const char*, uint32_t) { return 1; }

void InstallStandIns() {
    static ActionHooks hooks = systemActionHooks;
    hooks.push = Push;
    hooks.pop = NoOp;
    hooks.load = NoOp;
    hooks.build = BuildNothing;
    hooks.realizeAll = NoOp;
    hooks.postClose = NoOp;
    hooks.startTimer = NoOp;
    hooks.stopTimer = NoOp;
    hooks.soundStop = NoOp;
    hooks.soundPlay = PlaySound;
    hooks.sourceReady = Opened;
    hooks.showLicense = AgreeLicense;
    hooks.askRegister = No;
    hooks.openWebPage = Opened;
    hooks.directXAllowed = No;
    hooks.askInstallDirectX = No;
    hooks.installDirectX = No;
    hooks.installScript = InstallScript;
    hooks.playVideos = PlayVideos;
    hooks.currentDirectory = CurrentDirectory;
    hooks.setCurrentDirectory = SetDirectory;
    hooks.createProcess = CreateProcess;
    hooks.waitForInput = WaitForInput;
    hooks.processRunning = ProcessRunning;
    hooks.waitExit = WaitExit;
    hooks.closeHandle = CloseHandle;
    actionHooks = hooks;
    baseSeams.dialog = Answer;
    baseSeams.messageBox = AnswerBox;
    scriptSeams.directoryPrompt = PromptDirectory;
    screensSeams.installScript = [](const char* name) {
        CheckInstallScript(name, lastNoted, false);
        return 1;
    };
    static SafeKFBackend backend = {BackendOpen, BackendClose, BackendSize, BackendSeek, BackendRead};
    installSeams.safeKF = backend;
    baseSeams.fatalError = OnFatal;
    scriptSeams.errorObserver = OnScriptError;
    scriptSeams.fileReader = CachedRead;
    scriptSeams.objectObserver = OnObject;
}

// ---- Visual scripts ----------------------------------------------------------

void ReadVisualScript(const std::string& name, const Location& at) {
    if (!Need(name.c_str(), at, "visual script")) return;
    bool unwound = false;
    std::string fatal;
    int result = 1;
    try {
        result = RunVisualScript(name.c_str());
    } catch (const Unwind& u) {
        unwound = true;
        fatal = u.text;
    }
    if (!unwound && !result && failedOpens.empty()) {
        Error(lastNoted.file.empty() ? Location{name, 0} : lastNoted, "an event failed while the script was read");
    }
    ReportRead(name, unwound, fatal);
}

void CheckEvents(const TEvent* events) {
    for (const TEvent* e = events; e; e = e->next) {
        Location at = WhereIs(e);
        switch (e->action) {
        case ACTION_SCREEN:
            if (e->argument) screenUses.push_back({e->argument, at});
            break;
        case ACTION_LICENSE: Need(e->argument, at, "licence text"); break;
        case ACTION_ISCRIPT:
        case ACTION_INSTALL:
            if (e->argument) CheckInstallScript(e->argument, at, e->action == ACTION_INSTALL);
            break;
        case ACTION_VSCRIPT: Need(e->argument, at, "visual script"); break;
        case ACTION_PLAYSOUND:
        case ACTION_PLAYSOUND_NOINTERRUPT: Need(e->argument, at, "sound"); break;
        case ACTION_PLAYFLIC:
            for (const char* v = e->argument; v && *v; v = MultiSzNext(v)) Need(v, at, "video");
            break;
        default: break;
        }
    }
}

void NeedButtonImages(const TButton* b) {
    Location at = WhereIs(b);
    Need(b->normalImage, FieldAt(b->normalImage, at), "button image");
    Need(b->touchedImage, FieldAt(b->touchedImage, at), "button image");
    Need(b->pressedImage, FieldAt(b->pressedImage, at), "button image");
}

void CheckItem(const TItem* item) {
    Location at = WhereIs(item);
    Need(item->touchSound, FieldAt(item->touchSound, at), "touch sound");
    Need(item->pressSound, FieldAt(item->pressSound, at), "press sound");
    for (const TButton* b = item->buttons; b; b = b->next) NeedButtonImages(b);
    for (const TCondition* c = item->conditions; c; c = c->next) {
        if (c->kind == COND_ISCRIPT && c->path) CheckInstallScript(c->path, WhereIs(c), false);
        // An archive-file condition asks whether a file is there: its
        // absence is an answer, not a fault.
        if (c->kind == COND_AFILE && c->path) referenced.insert(Lower(c->path));
    }
    CheckEvents(item->touchEvents);
    CheckEvents(item->pressEvents);
    CheckEvents(item->failEvents);
}

// Queues the visual scripts that vscript actions of the screens read so far
// name and that were not read yet.
void QueueVisualScripts() {
    auto queue = [](const TEvent* events) {
        for (const TEvent* e = events; e; e = e->next) {
            if (e->action != ACTION_VSCRIPT || !e->argument) continue;
            if (visualScripts.insert(Lower(e->argument)).second) visualQueue.push_back({e->argument, WhereIs(e)});
        }
    };
    for (SYMBOL* s = symbolTable->all; s; s = s->next) {
        if (s->type != SYM_SCREEN || !s->value) continue;
        for (const TItem* item = static_cast<TScreen*>(s->value)->items; item; item = item->next) {
            queue(item->touchEvents);
            queue(item->pressEvents);
            queue(item->failEvents);
        }
    }
}

void CheckScreens() {
    std::set<std::string> defined;
    for (SYMBOL* s = symbolTable->all; s; s = s->next) {
        if (s->type == SYM_ITEM && s->value) CheckItem(static_cast<TItem*>(s->value));
        if (s->type == SYM_BUTTON && s->value) {
            NeedButtonImages(static_cast<TButton*>(s->value));
        }
        if (s->type != SYM_SCREEN || !s->value) continue;
        defined.insert(s->name);
        const TScreen* screen = static_cast<TScreen*>(s->value);
        Location at = WhereIs(screen);
        if (!screen->background) Error(at, "screen %s has no background", s->name);
        Need(screen->background, FieldAt(screen->background, at), "background");
        for (const TItem* item = screen->items; item; item = item->next) CheckItem(item);
    }
    // The fonts no fonts block gave are the setup's defaults, loaded with
    // the first screen.
    static const uint32_t kFontStrings[3] = {IDS_FONT_BIG, IDS_FONT_MED, IDS_FONT_SMALL};
    for (int i = 0; i < 3; ++i) {
        if (setupFonts[i]) continue;
        char name[PATH_BUFFER];
        LoadResourceString(kFontStrings[i], name, sizeof name);
        Need(name, Location{"setupdat\\setup.vis", 0}, "font (no fonts block names one of this size)");
    }
    if (!defined.count("main") && !readStopped) Error(Location{"setupdat\\setup.vis", 0}, "no screen main (the first screen) is defined");
    for (const auto& use : screenUses) {
        if (defined.count(use.first)) continue;
        if (defined.count(Lower(use.first)))
            Error(use.second, "no screen %s is defined (screen names are kept in lower case: %s)", use.first.c_str(),
                  Lower(use.first).c_str());
        else
            Error(use.second, "no screen %s is defined", use.first.c_str());
    }
}

std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    HKFILE f = nullptr;
    if (!KFileOpenFrom(setupArchive, "(listfile)", 0, &f)) return names;
    uint32_t size = KFileSize(f, nullptr);
    std::string text(size, '\0');
    uint32_t got = 0;
    if (size && !KFileRead(f, &text[0], size, &got, nullptr)) got = 0;
    KFileClose(f);
    text.resize(got);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
        start = end + 1;
    }
    return names;
}

}  // namespace

// --statements: the statement vocabularies from the readers' own tables,
// one "LANGUAGE WORD RECORDS" line each (RECORDS: the install plan's member
// and the kinds of installed thing made from it, or "-" for a statement
// that acts while the script is read). docs/architecture.md's checklist for
// a new statement is checked against it.
static void PrintStatements() {
    for (size_t i = 0; i < IScriptParser::kStatementCount; ++i) {
        const IScriptParser::Statement& s = IScriptParser::kStatements[i];
        if (s.plan)
            printf("install %s %s: %s\n", s.word, s.plan, s.kinds);
        else
            printf("install %s -\n", s.word);
    }
    for (size_t i = 0; i < VScriptParser::kStatementCount; ++i) printf("visual %s -\n", VScriptParser::kStatements[i].word);
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--statements") == 0) {
        PrintStatements();
        return 0;
    }
    bool quiet = false;
    std::vector<std::string> args;
    const char* productFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quiet") == 0) quiet = true;
        else if (strcmp(argv[i], "--product") == 0 && i + 1 < argc) productFile = argv[++i];
        else args.push_back(argv[i]);
    }
    if (args.size() != 2) {
        fprintf(stderr, "usage: kvoecheck [--quiet] [--product FILE] PACKAGE DISTDIR | kvoecheck --statements\n");
        return 2;
    }
    distDir = args[1];
    KMemInit();
    KErrSetReportHandler(UnwindReport);
    if (!KFileArchiveOpen(args[0].c_str(), 0, &setupArchive)) {
        fprintf(stderr, "kvoecheck: %s: no archive in the package\n", args[0].c_str());
        return 2;
    }
    InstallStandIns();
    RegisterVScriptTypes();
    // The host's registry is the setup's in-memory stand-in: it gets the one
    // value the predefined symbols need from a Windows machine.
    char keyName[PATH_BUFFER], valueName[PATH_BUFFER];
    LoadResourceString(IDS_SHELL_FOLDERS_KEY, keyName, sizeof keyName);
    LoadResourceString(IDS_PROGRAMS_VALUE, valueName, sizeof valueName);
    REGKEY key = RegCreate(REG_ROOT_CURRENT_USER, keyName);
    const char programs[] = "C:\\WINDOWS\\Start Menu\\Programs";
    if (key) {
        RegSetValue(key, valueName, REGTYPE_SZ, programs, sizeof programs);
        RegClose(key);
    }
    try {
        initSymbols();
    } catch (const Unwind& u) {
        fprintf(stderr, "kvoecheck: the predefined symbols could not be made: %s\n", u.text.c_str());
        return 2;
    }
    visualScripts.insert(Lower("setupdat\\setup.vis"));
    ReadVisualScript("setupdat\\setup.vis", Location{"setupdat\\setup.vis", 0});
    // Visual scripts named by vscript actions, each once; reading one may
    // queue more. The screens are checked as the last reading left them.
    for (QueueVisualScripts(); !visualQueue.empty(); QueueVisualScripts()) {
        auto next = visualQueue.back();
        visualQueue.pop_back();
        ReadVisualScript(next.first, next.second);
    }
    CheckScreens();
    // KVOE26Setup /S installs the script the unattended statement names.
    if (const char* unattended = UnattendedInstallScript()) {
        CheckInstallScript(unattended, Location{"setupdat\\setup.vis", 0}, true);
    } else if (!readStopped) {
        Warning(Location{"setupdat\\setup.vis", 0},
                "no unattended statement: KVOE26Setup /S installs nothing and exits 1 (unattended FILE; names "
                "the install script)");
    }
    std::set<std::string> textsSeen;
    for (const std::string& name : cachedFiles) {
        if (!textsSeen.insert(Lower(name)).second) continue;
        int line = 0;
        std::string note = Utf8Note(name, &line);
        if (!note.empty())
            Warning(Location{name, line}, "%s; scripts and texts are read as Windows-1252, so its letters would "
                                          "show wrong: save it in that code page", note.c_str());
    }
    for (const std::string& name : readStopped ? std::vector<std::string>() : ListedNames()) {
        // "(listfile)", "(digest)", "(signature)": the archive's own; the
        // video library, which the setup itself takes from the archive; the
        // uninstaller, which the packer adds and the uninstaller statement
        // installs.
        if (referenced.count(Lower(name)) || name[0] == '(' || Lower(name) == "smackw32.dll" ||
            Lower(name) == "kvoeuninst.exe")
            continue;
        fprintf(stderr, "%s: warning: no script refers to this file\n", DiskName(name).c_str());
        ++warnings;
    }
    // --product: the uninstaller statement's key, name, publisher and
    // version, one key=value line each (nothing without the statement).
    if (productFile) {
        FILE* f = fopen(productFile, "wb");
        bool written = f != nullptr;
        for (const auto& field : product) written = written && fprintf(f, "%s=%s\n", field.first.c_str(), field.second.c_str()) > 0;
        if (f && fclose(f) != 0) written = false;
        if (!written) {
            fprintf(stderr, "kvoecheck: %s cannot be written\n", productFile);
            return 2;
        }
    }
    if (!quiet || errors) fprintf(stderr, "check: %d error%s, %d warning%s\n", errors, errors == 1 ? "" : "s", warnings,
                                  warnings == 1 ? "" : "s");
    return errors ? 1 : 0;
}
