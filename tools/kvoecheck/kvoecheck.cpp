// kvoecheck: the packer's check of a package before it ships.
//
//   kvoecheck [--quiet] PACKAGE DISTDIR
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
// every screen an action names must be defined.
//
// Errors go to standard error as "FILE:LINE: error: ..." (FILE relative to
// DISTDIR), warnings (files no script refers to) as "FILE: warning: ...".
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
} scriptError;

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

void OnScriptError(const char* file, int line, const char* message, const char* found, const char* expected) {
    scriptError.seen = true;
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

[[noreturn]] void OnFatal(const char* text) { throw Unwind{text ? text : ""}; }

bool UnwindReport(uint32_t code, const char*, int, const char*, bool, uint32_t, const char*, const char*) {
    char text[64];
    snprintf(text, sizeof text, "runtime error 0x%08X", code);
    throw Unwind{text};
}

// Reports the end of one read: the syntax error the reader met, or the
// fatal text of another error, or includes that could not be opened.
void ReportRead(const std::string& script, bool unwound, const std::string& fatal) {
    if (unwound || !failedOpens.empty()) readStopped = true;
    if (unwound && scriptError.seen) {
        Location at = scriptError.at.file.empty() ? Location{script, 0} : scriptError.at;
        std::string message = scriptError.message;
        if (!message.empty() && message.back() == '.') message.pop_back();
        if (!scriptError.expected.empty())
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
bool BackendReady(const char*) { return true; }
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

void CheckInstallScript(const std::string& name, const Location& at) {
    if (!installScripts.insert(Lower(name)).second) return;
    if (!Need(name.c_str(), at, "install script")) return;
    IScriptParser* parser = new IScriptParser(name.c_str());
    bool unwound = false;
    std::string fatal;
    try {
        parser->run();
    } catch (const Unwind& u) {
        unwound = true;
        fatal = u.text;
    }
    ReportRead(name, unwound, fatal);
    if (!unwound && parser->uninstaller) {
        // The product the package installs, for the packer's version
        // resources (kvoecheck --product).
        const TUninstaller* u = parser->uninstaller;
        auto text = [](const char* t) { return std::string(t ? t : ""); };
        product = {{"key", text(u->key)}, {"name", text(u->name)}, {"publisher", text(u->publisher)},
                   {"version", text(u->version)}};
    }
    if (!unwound) {
        for (TFBlock* b = parser->fileBlocks; b; b = b->next) {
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
int InstallScript(const char* name, bool) {
    if (name) CheckInstallScript(name, lastNoted);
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
    static ActionHooks hooks;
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
    screensSeams.actions = hooks;
    baseSeams.dialog = Answer;
    baseSeams.messageBox = AnswerBox;
    scriptSeams.directoryPrompt = PromptDirectory;
    screensSeams.installScript = [](const char* name) {
        CheckInstallScript(name, lastNoted);
        return 1;
    };
    static SafeKFBackend backend = {BackendReady, BackendOpen, BackendClose, BackendSize, BackendSeek, BackendRead};
    installSeams.safeKF = backend;
    baseSeams.fatalError = OnFatal;
    scriptSeams.errorObserver = OnScriptError;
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
            if (e->argument) CheckInstallScript(e->argument, at);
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

void CheckItem(const TItem* item) {
    Location at = WhereIs(item);
    Need(item->touchSound, at, "touch sound");
    Need(item->pressSound, at, "press sound");
    for (const TButton* b = item->buttons; b; b = b->next) {
        Location bat = WhereIs(b);
        Need(b->normalImage, bat, "button image");
        Need(b->touchedImage, bat, "button image");
        Need(b->pressedImage, bat, "button image");
    }
    for (const TCondition* c = item->conditions; c; c = c->next) {
        if (c->kind == COND_ISCRIPT && c->path) CheckInstallScript(c->path, WhereIs(c));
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
            const TButton* b = static_cast<TButton*>(s->value);
            Location at = WhereIs(b);
            Need(b->normalImage, at, "button image");
            Need(b->touchedImage, at, "button image");
            Need(b->pressedImage, at, "button image");
        }
        if (s->type != SYM_SCREEN || !s->value) continue;
        defined.insert(s->name);
        const TScreen* screen = static_cast<TScreen*>(s->value);
        Location at = WhereIs(screen);
        if (!screen->background) Error(at, "screen %s has no background", s->name);
        Need(screen->background, at, "background");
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

int main(int argc, char** argv) {
    bool quiet = false;
    std::vector<std::string> args;
    const char* productFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quiet") == 0) quiet = true;
        else if (strcmp(argv[i], "--product") == 0 && i + 1 < argc) productFile = argv[++i];
        else args.push_back(argv[i]);
    }
    if (args.size() != 2) {
        fprintf(stderr, "usage: kvoecheck [--quiet] [--product FILE] PACKAGE DISTDIR\n");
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
    for (const std::string& name : readStopped ? std::vector<std::string>() : ListedNames()) {
        // "(listfile)", "(digest)", "(signature)": the archive's own; the
        // video library, which the setup itself takes from the archive.
        if (referenced.count(Lower(name)) || name[0] == '(' || Lower(name) == "smackw32.dll") continue;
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
