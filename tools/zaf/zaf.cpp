// zaf: makes, inspects and unpacks ZAF archives for the people who build
// setup packages. Archives are written with ZAFAPI and read with KFILE, so
// the tool sees archives exactly as the setup program does.
//
//   zaf create ARCHIVE PATH...        new archive from files and directories
//   zaf add ARCHIVE [NAME=]FILE...    add or replace files (directories too)
//   zaf remove ARCHIVE NAME...
//   zaf list ARCHIVE                  names from the listfile, sizes, flags
//   zaf extract [-C DIR] ARCHIVE [NAME...]
//   zaf cat ARCHIVE NAME              one file to standard output
//   zaf test ARCHIVE                  read every listed file in full
//   zaf info ARCHIVE                  where the archive starts, its header
//
// ARCHIVE "-" is standard input (standard output for create), as in tar.
//
// Archives are written to a temporary file beside the archive and renamed
// over it at the end, so a failure leaves no partial archive and an update
// leaves the old archive as it was. Names given in UTF-8 (file names,
// NAME=FILE) are archived in Windows-1252, the scripts' code page.
//
// Exit status: 0 success, 1 failure (one message naming file and cause),
// 2 usage error.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define ZAF_GETPID _getpid
#define ZAF_ISATTY _isatty
#define ZAF_FILENO _fileno
#else
#include <unistd.h>
#define ZAF_GETPID getpid
#define ZAF_ISATTY isatty
#define ZAF_FILENO fileno
#endif

#include "kelda/core/kdigest.h"
#include "kelda/core/sign.h"
#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"
#include "tools/zaf/cp1252.h"
#include "tools/zaf/zaf_lzma.h"

namespace fs = std::filesystem;

namespace {
const char kVersion[] = "zaf 2.6 (ZAF archives, format version 0 and 1)\n";
const char kUsage[] =
    "usage: zaf COMMAND [OPTIONS] ARCHIVE [ARGS]\n"
    "  create ARCHIVE PATH...          a new archive from files and directories\n"
    "  add ARCHIVE [NAME=]FILE|DIR...  add or replace files\n"
    "  remove ARCHIVE NAME...          remove files\n"
    "  list ARCHIVE                    names with size, stored size, method; totals\n"
    "  extract [-C DIR] ARCHIVE [NAME...]\n"
    "  cat ARCHIVE NAME                write one file to standard output\n"
    "  test ARCHIVE                    read every listed file, report damaged ones\n"
    "  info ARCHIVE                    archive start, header fields, table sizes\n"
    "  newkey KEYFILE                  a new signing key (private-key blob) for --sign\n"
    "ARCHIVE - is standard input (for create: standard output)\n"
    "options (anywhere on the line):\n"
    "  --behind               begin the archive behind an existing file's contents\n"
    "  --hash-size N          hash table slots (default: 2 x files, at least 16)\n"
    "  --compress pack|implode|none|lzma|best   (default pack; lzma: the whole file as\n"
    "                         one LZMA stream, best: the smallest method per file)\n"
    "  --store PATTERN        store matching files uncompressed (*.smk; repeatable)\n"
    "  --digest               record the package digest (\"(digest)\") that the setup checks\n"
    "  --outside-links        pack symbolic links that lead out of a directory given\n"
    "                         (refused by default)\n"
    "  --encrypt  --adjust-key  --no-listfile\n"
    "  -v, --verbose          name each file as it is archived or extracted\n"
    "  --quiet                no progress bar\n"
    "  -h, --help             this text;  --version  the tool's version\n"
    "  --sign KEYFILE         sign the archive with a private-key blob; its public\n"
    "                         half goes in as \"(publickey)\" for the setup's check\n"
    ;

struct Options {
    std::string command;
    std::vector<std::string> args;  // archive first
    bool behind = false;
    uint32_t hashSize = 0;
    uint32_t compress = ZAFAPI_PACK;
    int lzma = -1;  // a ZafLzmaMode for --compress lzma or best
    bool encrypt = false;
    bool adjustKey = false;
    bool listfile = true;
    std::string sign;
    std::string directory = ".";
    std::vector<std::string> store;  // patterns stored uncompressed
    bool verbose = false;
    bool quiet = false;
    bool digest = false;
    bool outsideLinks = false;
};

struct Usage {
    std::string text;
};
// --help and --version: their text on standard output, exit 0.
struct ShowText {
    const char* text;
};
struct Failure {
    std::string text;
};

// Texts for the archive modules' own codes; the system's for the rest.
std::string CodeText(uint32_t code) {
    static const struct { uint32_t code; const char* text; } texts[] = {
        {KERR_NO_ARCHIVE, "no archive found in the file"},
        {KERR_ARCHIVE_DAMAGED, "the archive is damaged"},
        {KERR_BAD_SECTOR, "a compressed sector could not be decompressed"},
        {ZAFERR_NO_ARCHIVE, "no archive found in the file"},
        {ZAFERR_VERSION, "unsupported archive format version or sector size"},
        {ZAFERR_NOT_FOUND, "not in the archive"},
        {ZAFERR_WRITE, "writing the archive failed"},
        {ZAFERR_HASH_FULL, "the hash table is full (use a larger --hash-size)"},
        {ZAFERR_EXISTS, "already in the archive"},
        {ZAFERR_BLOCK_FULL, "the block table is full"},
        {ZAFERR_SIGN, "signing failed"},
        {ZAFERR_DAMAGED, "the archive is damaged"},
        {ZAFERR_SIGNED_FILE, "the file is Authenticode-signed; change the unsigned package and sign it again"},
        {2, "not found"},
        {38, "unexpected end of the data"},
        {50, "not supported in this build"},
        {1006, "not a usable archived file"},
    };
    for (const auto& t : texts) {
        if (t.code == code) return t.text;
    }
#ifndef _WIN32
    // The system's codes on the build machine come from errno: its own
    // wording ("Permission denied"), as the other tools there say it.
    static const struct { uint32_t code; int error; } errnos[] = {
        {3, ENOENT}, {5, EACCES}, {8, ENOMEM}, {32, EBUSY}, {80, EEXIST}, {112, ENOSPC}, {123, EINVAL}, {206, ENAMETOOLONG},
    };
    for (const auto& e : errnos) {
        if (e.code == code) return strerror(e.error);
    }
#endif
    char buffer[512];
    if (KOsSystemMessage(code, buffer, sizeof buffer)) {
        std::string s = buffer;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
        return s;
    }
    char number[32];
    snprintf(number, sizeof number, "error 0x%08X", code);
    return number;
}

[[noreturn]] void Fail(const std::string& file, uint32_t code) { throw Failure{file + ": " + CodeText(code)}; }
[[noreturn]] void FailText(const std::string& file, const std::string& text) { throw Failure{file + ": " + text}; }

bool UnwindReport(uint32_t code, const char*, int, const char*, bool, uint32_t, const char*, const char*) {
    throw Failure{CodeText(code)};
}

Options Parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> std::string {
            if (i + 1 >= argc) throw Usage{std::string(what) + " needs a value"};
            return argv[++i];
        };
        if (a == "--behind") {
            o.behind = true;
        } else if (a == "--hash-size") {
            std::string v = value("--hash-size");
            char* end = nullptr;
            unsigned long n = strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end || n == 0 || n > (1u << 24)) throw Usage{"--hash-size wants a number from 1 to 16777216"};
            o.hashSize = static_cast<uint32_t>(n);
        } else if (a == "--compress") {
            std::string v = value("--compress");
            o.lzma = -1;
            if (v == "lzma" || v == "best") {
                if (!ZafLzmaAvailable()) throw Usage{"--compress " + v + " needs the host build of zaf (liblzma)"};
                o.lzma = v == "lzma" ? ZAF_LZMA_ONLY : ZAF_LZMA_BEST;
                o.compress = 0;
            } else if (v == "pack") o.compress = ZAFAPI_PACK;
            else if (v == "implode") o.compress = ZAFAPI_IMPLODE;
            else if (v == "none") o.compress = 0;
            else throw Usage{"--compress takes pack, implode, none, lzma or best"};
        } else if (a == "--encrypt") {
            o.encrypt = true;
        } else if (a == "--adjust-key") {
            o.adjustKey = true;
        } else if (a == "--no-listfile") {
            o.listfile = false;
        } else if (a == "--sign") {
            o.sign = value("--sign");
        } else if (a == "-C") {
            o.directory = value("-C");
        } else if (a == "--store") {
            o.store.push_back(value("--store"));
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--digest") {
            o.digest = true;
        } else if (a == "--outside-links") {
            o.outsideLinks = true;
        } else if (a == "-h" || a == "--help") {
            throw ShowText{kUsage};
        } else if (a == "--version") {
            throw ShowText{kVersion};
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            throw Usage{"unknown option " + a};
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) throw Usage{""};
    o.command = positional[0];
    o.args.assign(positional.begin() + 1, positional.end());
    return o;
}

// The system's text for errno, for messages about files on disk.
std::string ErrnoText(int error) {
    std::string text = strerror(error);
    return text;
}

std::vector<uint8_t> ReadDiskFile(const std::string& path) {
    errno = 0;
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) FailText(path, errno ? ErrnoText(errno) : "cannot be read");
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) FailText(path, errno ? ErrnoText(errno) : "cannot be read");
    return data;
}

struct Source {
    std::string name;  // archived name: Windows-1252, with backslashes
    std::string path;  // on disk, UTF-8
};

// A name from the file system (UTF-8, / or \ as separators) as it is
// archived: case kept, backslashes, Windows-1252.
std::string ArchivedName(const std::string& utf8, const std::string& what) {
    std::string name;
    if (!cp1252::FromUtf8(utf8, &name))
        FailText(what, "the name has characters that Windows-1252 (the scripts' code page) cannot hold");
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    return name;
}

// An archived name for messages and listings: the terminal's UTF-8 on the
// build machine, the ANSI code page (the archive's own) on Windows.
std::string Shown(const std::string& name) {
#ifdef _WIN32
    return name;
#else
    return cp1252::ToUtf8(name);
#endif
}

// A name given on the command line: UTF-8 on the build machine; on
// Windows the arguments are already in the ANSI code page.
std::string ArgumentName(const std::string& arg) {
#ifdef _WIN32
    std::string name = arg;
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    return name;
#else
    return ArchivedName(arg, arg);
#endif
}

std::string RelativeName(const fs::path& relative, const std::string& path) {
    std::string name;
    for (const fs::path& part : relative) {
        if (!name.empty()) name += '/';
        name += part.u8string();
    }
    return ArchivedName(name, path);
}

void Warn(const std::string& text) { fprintf(stderr, "zaf: warning: %s\n", text.c_str()); }

// A file is archived under its own name, a directory's files under their
// paths relative to it; NAME=FILE names the file explicitly. A symbolic
// link inside a directory is archived under its own name with its target's
// contents when the target lies in the same directory tree; a link that
// leads out of it is refused (a tree from elsewhere could otherwise pack
// any file of the machine: keys, passwords), unless outsideLinks allows it.
// A link to a directory is not followed (it could lead out of the tree or
// round in a circle) and a dangling link is left out, each with a warning.
// The file exclude (the archive being written) is never archived.
void Collect(const std::string& arg, bool allowRename, const fs::path& exclude, bool outsideLinks,
             std::vector<Source>* out) {
    size_t eq = allowRename ? arg.find('=') : std::string::npos;
    if (eq != std::string::npos && eq > 0) {
        out->push_back({ArgumentName(arg.substr(0, eq)), arg.substr(eq + 1)});
        return;
    }
    auto excluded = [&](const fs::path& p) {
        std::error_code ec;
        return fs::exists(exclude, ec) && fs::equivalent(p, exclude, ec);
    };
    fs::path p = fs::u8path(arg);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        std::vector<Source> found;
        fs::path root = fs::weakly_canonical(p, ec);
        for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fileEc;
            const fs::path& path = it->path();
            bool link = it->is_symlink(fileEc);
            if (link && !fs::exists(path, fileEc)) {
                Warn(path.u8string() + ": a dangling symbolic link, left out");
                continue;
            }
            if (link && fs::is_directory(path, fileEc)) {
                Warn(path.u8string() + ": a symbolic link to a directory, not followed");
                continue;
            }
            if (!fs::is_regular_file(path, fileEc) || excluded(path)) continue;
            if (link && !outsideLinks) {
                fs::path target = fs::canonical(path, fileEc);
                fs::path inside = target.lexically_relative(root);
                if (fileEc || inside.empty() || *inside.begin() == "..")
                    FailText(path.u8string(), "a symbolic link that leads out of " + arg + " (to " + target.u8string() +
                                                  "); --outside-links packs such links");
            }
            found.push_back({RelativeName(path.lexically_relative(p), path.u8string()), path.u8string()});
        }
        if (ec) FailText(arg, "cannot be listed: " + ec.message());
        std::sort(found.begin(), found.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
        out->insert(out->end(), found.begin(), found.end());
    } else if (fs::is_regular_file(p, ec)) {
        if (excluded(p)) FailText(arg, "is the archive being written");
        out->push_back({ArchivedName(p.filename().u8string(), arg), arg});
    } else if (fs::is_symlink(p, ec)) {
        FailText(arg, "a dangling symbolic link");
    } else {
        FailText(arg, "no such file or directory");
    }
}

// The archive is written to a temporary file in its own directory and
// renamed over it at the end. The temporary file starts as a copy of the
// archive (an update, or --behind) or empty (create).
class WorkFile {
public:
    WorkFile(const std::string& archive, bool copyExisting) : archive_(archive) {
        fs::path target = fs::u8path(archive);
        fs::path dir = target.parent_path();
        std::string base = target.filename().u8string();
        for (int i = 0;; ++i) {
            fs::path candidate = dir / fs::u8path("." + base + ".zaf-" + std::to_string(ZAF_GETPID()) + "-" +
                                                   std::to_string(i));
            std::error_code ec;
            if (!fs::exists(candidate, ec)) {
                path_ = candidate;
                break;
            }
        }
        std::error_code ec;
        if (copyExisting && fs::exists(target, ec)) {
            if (!fs::copy_file(target, path_, ec)) FailText(archive, "cannot be copied for the update: " + ec.message());
        }
    }
    ~WorkFile() {
        if (!done_) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    std::string path() const { return path_.u8string(); }
    const fs::path& fsPath() const { return path_; }
    // Puts the finished archive in place; when the update left nothing
    // (every file removed), the archive goes too.
    void Commit() {
        std::error_code ec;
        fs::path target = fs::u8path(archive_);
        if (!fs::exists(path_, ec)) {
            fs::remove(target, ec);
            done_ = true;
            return;
        }
        fs::rename(path_, target, ec);
        if (ec) FailText(archive_, "cannot be replaced: " + ec.message());
        done_ = true;
    }

private:
    std::string archive_;
    fs::path path_;
    bool done_ = false;
};

// The cause of a failed archive write: the system's, when the disk is full.
[[noreturn]] void FailWrite(const std::string& what, const WorkFile& work, uint32_t code) {
    if (code == ZAFERR_WRITE || code == ZAFERR_DAMAGED) {
        std::error_code ec;
        fs::space_info space = fs::space(work.fsPath().parent_path(), ec);
        if (!ec && space.available < (1u << 20)) FailText(what, ErrnoText(ENOSPC));
    }
    Fail(what, code);
}

// "-" as the archive: standard input for the commands that read one,
// standard output for create (as tar users type). The archive is read
// from (or made in) a temporary file, since it is found from its end.
const char kStdio[] = "-";

fs::path TemporaryName(const char* what) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = ".";
    for (int i = 0;; ++i) {
        fs::path candidate = dir / ("zaf-" + std::string(what) + "-" + std::to_string(ZAF_GETPID()) + "-" + std::to_string(i));
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

struct TemporaryFile {
    fs::path path;
    ~TemporaryFile() {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

// Standard input copied into a temporary file.
void ReadStandardInput(TemporaryFile* file) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file->path = TemporaryName("stdin");
    FILE* out = fopen(file->path.u8string().c_str(), "wb");
    if (!out) FailText(file->path.u8string(), ErrnoText(errno));
    char buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) ok = ok && fwrite(buffer, 1, n, out) == n;
    ok = ok && !ferror(stdin);
    ok = fclose(out) == 0 && ok;
    if (!ok) FailText("standard input", "cannot be read into " + file->path.u8string());
}

// A finished archive file written to standard output.
void WriteStandardOutput(const fs::path& path) {
    FILE* in = fopen(path.u8string().c_str(), "rb");
    if (!in) FailText(path.u8string(), ErrnoText(errno));
    char buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = ok && fwrite(buffer, 1, n, stdout) == n;
    fclose(in);
    if (!ok || fflush(stdout) != 0) FailText("standard output", "write failed");
}

class Progress {
public:
    Progress(uint64_t total, size_t count)
        : total_(total ? total : 1), shown_(ZAF_ISATTY(ZAF_FILENO(stderr)) && (total > (16u << 20) || count > 500)) {}
    void Advance(uint64_t bytes) {
        done_ += bytes;
        if (!shown_) return;
        int percent = static_cast<int>(done_ * 100 / total_);
        if (percent == last_) return;
        last_ = percent;
        char bar[41];
        int filled = percent * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
        bar[40] = 0;
        fprintf(stderr, "\r[%s] %3d%%", bar, percent);
        fflush(stderr);
    }
    ~Progress() {
        if (shown_ && last_ >= 0) fprintf(stderr, "\n");
    }

private:
    uint64_t total_;
    uint64_t done_ = 0;
    bool shown_;
    int last_ = -1;
};

bool Matches(const std::string& pattern, const std::string& name) {
    // "*" matches any run of characters; case is ignored, as the archive does.
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    auto same = [](char a, char b) { return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b)); };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && same(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool StoredByPattern(const Options& o, const std::string& name) {
    for (const std::string& pattern : o.store) {
        if (Matches(pattern, name)) return true;
    }
    return false;
}

uint32_t PutFlags(const Options& o, const std::string& name, bool replace) {
    uint32_t f = o.compress;
    for (const std::string& pattern : o.store) {
        if (Matches(pattern, name)) f = 0;
    }
    if (o.encrypt || o.adjustKey) f |= ZAFAPI_ENCIPHER;
    if (o.adjustKey) f |= ZAFAPI_ADJUST_KEY;
    if (replace) f |= ZAFAPI_REPLACE;
    // Each file is stored as the smaller of its compressed and its plain form.
    if (f & (ZAFAPI_PACK | ZAFAPI_IMPLODE)) f |= ZAFAPI_SMALLEST;
    return f;
}

void PutAll(HZAFAPI h, const Options& o, const std::string& archive, const WorkFile& work,
            const std::vector<Source>& sources, bool replace) {
    uint64_t total = 0;
    for (const Source& s : sources) {
        std::error_code ec;
        total += fs::file_size(fs::u8path(s.path), ec);
    }
    Progress progress(o.quiet || o.verbose ? 0 : total, o.quiet || o.verbose ? 0 : sources.size());
    // A new archive with LZMA gets a preset dictionary from its small files
    // (an archive that is added to keeps what its files were made with).
    std::vector<uint8_t> preset;
    if (o.lzma >= 0 && !replace) {
        std::vector<std::vector<uint8_t>> small;
        for (const Source& s : sources) {
            std::error_code ec;
            if (StoredByPattern(o, s.name) || fs::file_size(fs::u8path(s.path), ec) > (1u << 20) || ec) continue;
            try {
                small.push_back(ReadDiskFile(s.path));
            } catch (const Failure&) {
                ZafApiFinish(h, nullptr);
                throw;
            }
        }
        std::vector<const std::vector<uint8_t>*> view;
        for (const std::vector<uint8_t>& d : small) view.push_back(&d);
        preset = ZafLzmaChoosePreset(view);
        uint32_t method = 0;
        // Enciphered when the files are (it holds some of them whole).
        uint32_t presetFlags = PutFlags(o, ZAF_LZMA_PRESET_NAME, false) & (ZAFAPI_ENCIPHER | ZAFAPI_ADJUST_KEY);
        if (!preset.empty() && !ZafLzmaPut(h, ZAF_LZMA_PRESET_NAME, presetFlags, preset,
                                           static_cast<ZafLzmaMode>(o.lzma), nullptr, &method)) {
            uint32_t code = KErrGetCode();
            ZafApiFinish(h, nullptr);
            FailWrite(archive + ": " + ZAF_LZMA_PRESET_NAME, work, code);
        }
    }
    for (const Source& s : sources) {
        std::vector<uint8_t> data;
        try {
            data = ReadDiskFile(s.path);
        } catch (const Failure&) {
            ZafApiFinish(h, nullptr);
            throw;
        }
        uint32_t flags = PutFlags(o, s.name, replace), method = 0;
        bool chosen = o.lzma >= 0 && !StoredByPattern(o, s.name);
        if (!(chosen ? ZafLzmaPut(h, s.name.c_str(), flags, data, static_cast<ZafLzmaMode>(o.lzma), &preset, &method)
                     : ZafApiPut(h, s.name.c_str(), flags, data.data(), static_cast<uint32_t>(data.size())))) {
            uint32_t code = KErrGetCode();
            ZafApiFinish(h, nullptr);
            FailWrite(archive + ": " + Shown(s.name), work, code);
        }
        if (o.verbose) printf("%s\n", Shown(s.name).c_str());
        progress.Advance(data.size());
    }
}

// The digest's entry, filled in by FinishDigest once the archive is done.
void PutDigestEntry(HZAFAPI h, const Options& o, const std::string& archive, const WorkFile& work) {
    if (!o.digest) return;
    static const uint8_t zeros[KDIGEST_SIZE] = {};
    if (!ZafApiPut(h, KDIGEST_NAME, ZAFAPI_REPLACE, zeros, sizeof zeros)) {
        uint32_t code = KErrGetCode();
        ZafApiFinish(h, nullptr);
        FailWrite(archive + ": " + KDIGEST_NAME, work, code);
    }
}

// The public half of the signing key, stored plain for the setup's check.
void PutPublicKey(HZAFAPI h, const Options& o, const std::string& archive, const WorkFile& work) {
    if (o.sign.empty()) return;
    std::vector<uint8_t> blob;
    try {
        blob = ReadDiskFile(o.sign);
    } catch (const Failure&) {
        ZafApiFinish(h, nullptr);
        throw;
    }
    uint8_t key[20 + 4096 / 8];
    uint32_t size = SignPublicKeyOf(blob.data(), static_cast<uint32_t>(blob.size()), key, sizeof key);
    std::fill(blob.begin(), blob.end(), 0);
    if (!size) {
        ZafApiFinish(h, nullptr);
        FailText(o.sign, "not an RSA private-key blob");
    }
    if (!ZafApiPut(h, SIGN_PUBLIC_KEY_NAME, ZAFAPI_REPLACE, key, size)) {
        uint32_t code = KErrGetCode();
        ZafApiFinish(h, nullptr);
        FailWrite(archive + ": " + SIGN_PUBLIC_KEY_NAME, work, code);
    }
}

void Finish(HZAFAPI h, const Options& o, const std::string& archive, const WorkFile& work) {
    if (!ZafApiFinish(h, o.sign.empty() ? nullptr : o.sign.c_str())) FailWrite(archive, work, KErrGetCode());
    // An archive that has a digest gets it made anew after every change.
    if (KOsPathKind(work.path().c_str()) == 1 && !KDigestWrite(work.path().c_str())) {
        uint32_t code = KErrGetCode();
        if (o.digest || (code != 2 && code != KERR_NO_ARCHIVE)) FailWrite(archive + ": " + KDIGEST_NAME, work, code);
    }
}

// The listfile's names (split at line ends, empty lines dropped).
std::vector<std::string> SplitLines(const std::vector<uint8_t>& text) {
    std::vector<std::string> names;
    std::string s(text.begin(), text.end());
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        std::string line = s.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
        start = end + 1;
    }
    return names;
}

// The names in an existing archive's listfile; none when the file holds no
// archive or no listfile.
std::vector<std::string> ExistingNames(const std::string& path) {
    std::vector<std::string> names;
    if (KOsPathKind(path.c_str()) != 1) return names;
    HKARCHIVE a = nullptr;
    if (!KFileArchiveOpen(path.c_str(), 0, &a)) return names;
    HKFILE f = nullptr;
    if (KFileOpenFrom(a, "(listfile)", 0, &f)) {
        uint32_t size = KFileSize(f, nullptr), got = 0;
        std::vector<uint8_t> text(size == 0xFFFFFFFFu ? 0 : size);
        if (!text.empty() && KFileRead(f, text.data(), size, &got, nullptr)) names = SplitLines(text);
        KFileClose(f);
    }
    KFileArchiveClose(a);
    return names;
}

// The listfile is written here rather than by the writer, so that names keep
// the case they were given: the earlier names, then the new ones, each once
// (names are compared without regard to case, as the archive finds them).
void PutListfile(HZAFAPI h, const std::string& archive, const WorkFile& work, std::vector<std::string> names,
                 const std::vector<Source>& sources) {
    auto key = [](const std::string& n) {
        std::string k = n;
        for (char& c : k) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return k;
    };
    std::set<std::string> seen;
    std::string text;
    auto line = [&](const std::string& n) {
        if (!seen.insert(key(n)).second) return;
        if (!text.empty()) text += '\n';
        text += n;
    };
    for (const std::string& n : names) line(n);
    for (const Source& s : sources) line(s.name);
    if (text.empty()) return;
    // Removing the old listfile first also makes the writer drop the list it
    // keeps itself (which it would write at the end, in lower case).
    ZafApiRemove(h, "(listfile)");
    uint32_t flags = ZAFAPI_PACK | ZAFAPI_ENCIPHER | ZAFAPI_ADJUST_KEY;
    if (!ZafApiPut(h, "(listfile)", flags, text.data(), static_cast<uint32_t>(text.size()))) {
        uint32_t code = KErrGetCode();
        ZafApiFinish(h, nullptr);
        FailWrite(archive + ": (listfile)", work, code);
    }
}

uint32_t DefaultHashSize(size_t files) {
    uint32_t n = 16;
    while (n < files * 2 && n < (1u << 24)) n <<= 1;
    return n;
}

int Create(Options o) {
    if (o.args.size() < 2) throw Usage{"create needs an archive and at least one path"};
    TemporaryFile piped;
    if (o.args[0] == kStdio) {
        if (o.behind) throw Usage{"--behind needs an archive file, not standard output"};
        if (ZAF_ISATTY(ZAF_FILENO(stdout))) FailText("standard output", "is a terminal; an archive is not written there");
        piped.path = TemporaryName("stdout");
        o.args[0] = piped.path.u8string();
        o.quiet = true;
    }
    const std::string& archive = o.args[0];
    // --behind keeps the file's own bytes, so the work file starts as a copy.
    WorkFile work(archive, o.behind);
    std::vector<Source> sources;
    for (size_t i = 1; i < o.args.size(); ++i) {
        Collect(o.args[i], false, fs::u8path(archive), o.outsideLinks, &sources);
    }
    // The work file lies beside the archive and may lie inside a tree given.
    sources.erase(std::remove_if(sources.begin(), sources.end(), [&](const Source& s) {
                      std::error_code ec;
                      return fs::u8path(s.path).filename() == work.fsPath().filename();
                  }), sources.end());
    size_t entries = sources.size() + (o.listfile ? 1 : 0) + (o.sign.empty() ? 0 : 2) + (o.digest ? 1 : 0) +
                     (o.lzma >= 0 ? 1 : 0);
    uint32_t hashSize = o.hashSize ? o.hashSize : DefaultHashSize(entries);
    uint32_t flags = o.behind ? static_cast<uint32_t>(ZAFAPI_BEHIND) : static_cast<uint32_t>(ZAFAPI_CREATE);
    if (o.behind && KOsPathKind(archive.c_str()) != 1) FailText(archive, "no such file (--behind needs one)");
    HZAFAPI h = ZafApiBegin(work.path().c_str(), flags, hashSize);
    if (h == ZAFAPI_FAILED || !h) FailWrite(archive, work, KErrGetCode());
    PutAll(h, o, archive, work, sources, false);
    // The listfile comes last: a later put would make the writer take it
    // over and write it again itself.
    PutDigestEntry(h, o, archive, work);
    PutPublicKey(h, o, archive, work);
    if (o.listfile) PutListfile(h, archive, work, {}, sources);
    Finish(h, o, archive, work);
    work.Commit();
    if (!piped.path.empty()) WriteStandardOutput(piped.path);
    return 0;
}

int Add(const Options& o) {
    if (o.args.size() < 2) throw Usage{"add needs an archive and at least one file"};
    if (o.args[0] == kStdio) throw Usage{"add updates an archive file; standard input cannot be updated"};
    const std::string& archive = o.args[0];
    WorkFile work(archive, true);
    std::vector<Source> sources;
    for (size_t i = 1; i < o.args.size(); ++i) Collect(o.args[i], true, fs::u8path(archive), o.outsideLinks, &sources);
    uint32_t hashSize = o.hashSize ? o.hashSize : DefaultHashSize(sources.size() + 2);
    uint32_t flags = o.behind ? static_cast<uint32_t>(ZAFAPI_BEHIND) : static_cast<uint32_t>(ZAFAPI_OPEN_ALWAYS);
    std::vector<std::string> earlier = o.behind ? std::vector<std::string>() : ExistingNames(work.path());
    HZAFAPI h = ZafApiBegin(work.path().c_str(), flags, hashSize);
    if (h == ZAFAPI_FAILED || !h) FailWrite(archive, work, KErrGetCode());
    PutAll(h, o, archive, work, sources, true);
    PutDigestEntry(h, o, archive, work);
    PutPublicKey(h, o, archive, work);
    if (o.listfile) PutListfile(h, archive, work, earlier, sources);
    Finish(h, o, archive, work);
    work.Commit();
    return 0;
}

int Remove(const Options& o) {
    if (o.args.size() < 2) throw Usage{"remove needs an archive and at least one name"};
    if (o.args[0] == kStdio) throw Usage{"remove updates an archive file; standard input cannot be updated"};
    const std::string& archive = o.args[0];
    if (KOsPathKind(archive.c_str()) != 1) FailText(archive, "no such file");
    WorkFile work(archive, true);
    HZAFAPI h = ZafApiBegin(work.path().c_str(), ZAFAPI_EXISTING, 16);
    if (h == ZAFAPI_FAILED || !h) Fail(archive, KErrGetCode());
    for (size_t i = 1; i < o.args.size(); ++i) {
        std::string name = ArgumentName(o.args[i]);
        if (!ZafApiRemove(h, name.c_str())) {
            uint32_t code = KErrGetCode();
            ZafApiFinish(h, nullptr);
            Fail(archive + ": " + o.args[i], code);
        }
    }
    Finish(h, o, archive, work);
    bool emptied = KOsPathKind(work.path().c_str()) != 1;
    work.Commit();
    if (emptied) fprintf(stderr, "zaf: %s: the archive is empty and was deleted\n", archive.c_str());
    return 0;
}

struct Reader {
    HKARCHIVE a = nullptr;
    std::string path;  // for messages: the name given, or "standard input"
    TemporaryFile piped;
    explicit Reader(const std::string& given) : path(given) {
        std::string p = given;
        if (given == kStdio) {
            ReadStandardInput(&piped);
            p = piped.path.u8string();
            path = "standard input";
        }
        if (KOsPathKind(p.c_str()) != 1) FailText(path, "no such file");
        if (!KFileArchiveOpen(p.c_str(), 0, &a)) {
            uint32_t code = KErrGetCode();
            if (code != KERR_NO_ARCHIVE && code != KERR_ARCHIVE_DAMAGED) code = KOsGetLastError();
            Fail(path, code);
        }
    }
    ~Reader() { KFileArchiveClose(a); }

    bool Read(const std::string& name, std::vector<uint8_t>* out, uint32_t* code) {
        HKFILE f = nullptr;
        if (!KFileOpenFrom(a, name.c_str(), 0, &f)) {
            *code = KErrGetCode();
            return false;
        }
        uint32_t size = KFileSize(f, nullptr);
        uint32_t got = 0;
        bool ok = true;
        try {
            // A damaged entry may claim any size up to 4 GiB.
            out->assign(size, 0);
            ok = size == 0 || KFileRead(f, out->data(), size, &got, nullptr);
        } catch (const Failure&) {
            KErrSetCode(KERR_BAD_SECTOR);
            ok = false;
        } catch (const std::bad_alloc&) {
            KErrSetCode(KERR_ARCHIVE_DAMAGED);
            ok = false;
        } catch (const std::length_error&) {
            KErrSetCode(KERR_ARCHIVE_DAMAGED);
            ok = false;
        }
        *code = KErrGetCode();
        KFileClose(f);
        return ok;
    }

    std::vector<std::string> Names() {
        std::vector<uint8_t> text;
        uint32_t code = 0;
        if (!Read("(listfile)", &text, &code)) {
            if (code == 2) FailText(path, "has no listfile; name the files to extract");
            Fail(path + ": (listfile)", code);
        }
        return SplitLines(text);
    }
};

const char* Method(uint32_t flags) {
    if (flags & ZAF_FILE_LZMA) return "lzma";
    if (flags & 0x200) return "pack";
    if (flags & 0x100) return "implode";
    return "stored";
}

int List(const Options& o) {
    if (o.args.size() != 1) throw Usage{"list needs exactly an archive"};
    Reader r(o.args[0]);
    printf("%10s %10s %6s %-8s %-8s %s\n", "size", "stored", "ratio", "method", "flags", "name");
    uint64_t size = 0, stored = 0;
    size_t files = 0;
    for (const std::string& name : r.Names()) {
        ZAFBLOCKENTRY b;
        std::string shown = Shown(name);
        if (!KFileBlockEntry(r.a, name.c_str(), &b)) {
            printf("%10s %10s %6s %-8s %-8s %s\n", "-", "-", "-", "-", "missing", shown.c_str());
            continue;
        }
        char ratio[16];
        snprintf(ratio, sizeof ratio, "%.0f%%", b.fileSize ? 100.0 * b.storedSize / b.fileSize : 100.0);
        printf("%10u %10u %6s %-8s %08X %s%s\n", b.fileSize, b.storedSize, ratio, Method(b.flags), b.flags,
               shown.c_str(), b.flags & 0x10000 ? " (enciphered)" : "");
        size += b.fileSize;
        stored += b.storedSize;
        ++files;
    }
    printf("%10llu %10llu %5.1f%% %zu file%s\n", static_cast<unsigned long long>(size),
           static_cast<unsigned long long>(stored), size ? 100.0 * static_cast<double>(stored) / static_cast<double>(size) : 100.0,
           files, files == 1 ? "" : "s");
    return 0;
}

// Names that Windows takes for devices, in any directory and with any
// extension ("nul.txt" is the device NUL).
bool DeviceName(const std::string& part) {
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    for (char& c : base) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

// Archived names come from outside: only plain relative paths below the
// target directory are written, and never a device.
bool SafeName(const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == ".." || DeviceName(part)) return false;
        start = end + 1;
    }
    return true;
}

int Extract(const Options& o) {
    if (o.args.empty()) throw Usage{"extract needs an archive"};
    Reader r(o.args[0]);
    std::vector<std::string> names;
    for (size_t i = 1; i < o.args.size(); ++i) names.push_back(ArgumentName(o.args[i]));
    if (names.empty()) names = r.Names();
    int status = 0;
    Progress progress(names.size(), names.size());
    for (const std::string& name : names) {
        if (!SafeName(name)) {
            fprintf(stderr, "zaf: %s: %s: refused, the name leaves the target directory or names a device\n",
                    r.path.c_str(), Shown(name).c_str());
            status = 1;
            continue;
        }
        std::vector<uint8_t> data;
        uint32_t code = 0;
        if (!r.Read(name, &data, &code)) {
            fprintf(stderr, "zaf: %s: %s: %s\n", r.path.c_str(), Shown(name).c_str(), CodeText(code).c_str());
            status = 1;
            continue;
        }
        std::string relative = cp1252::ToUtf8(name);
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        fs::path target = fs::u8path(o.directory) / fs::u8path(relative);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        errno = 0;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (out) out.close();
        if (!out) {
            fprintf(stderr, "zaf: %s: %s\n", target.u8string().c_str(), errno ? ErrnoText(errno).c_str() : "cannot be written");
            status = 1;
        } else if (o.verbose) {
            printf("%s\n", Shown(name).c_str());
        }
        progress.Advance(1);
    }
    return status;
}

int Cat(const Options& o) {
    if (o.args.size() != 2) throw Usage{"cat needs an archive and a name"};
    Reader r(o.args[0]);
    std::vector<uint8_t> data;
    uint32_t code = 0;
    if (!r.Read(ArgumentName(o.args[1]), &data, &code)) Fail(r.path + ": " + o.args[1], code);
    if (!data.empty() && fwrite(data.data(), 1, data.size(), stdout) != data.size()) FailText("standard output", "write failed");
    fflush(stdout);
    return 0;
}

int Test(const Options& o) {
    if (o.args.size() != 1) throw Usage{"test needs exactly an archive"};
    Reader r(o.args[0]);
    std::vector<std::string> names = r.Names();
    int damaged = 0;
    Progress progress(names.size(), names.size());
    for (const std::string& name : names) {
        std::vector<uint8_t> data;
        uint32_t code = 0;
        if (!r.Read(name, &data, &code)) {
            printf("damaged: %s (%s)\n", Shown(name).c_str(), CodeText(code).c_str());
            ++damaged;
        }
        progress.Advance(1);
    }
    int digest = KDigestCheck(r.a, nullptr, nullptr);
    if (digest == 0) {
        printf("damaged: the package digest does not match\n");
        ++damaged;
    } else if (digest == 1) {
        printf("the package digest matches\n");
    }
    // The setup program's own key, when it names one, is the one that counts.
    uint8_t key[SIGN_MAX_PUBLIC_KEY];
    uint32_t keySize = 0;
    int expected = SignPackageKey(r.a, key, &keySize);
    int signature = expected < 0 ? 0 : SignCheckPackage(r.a, expected == 1 ? key : nullptr, keySize, nullptr, nullptr);
    if (expected < 0) {
        printf("damaged: the setup program's key resource\n");
        ++damaged;
    } else if (signature == 0) {
        printf("damaged: the signature does not verify%s\n", expected == 1 ? " with the setup program's key" : "");
        ++damaged;
    } else if (signature == 1) {
        printf("the signature verifies%s\n", expected == 1 ? " with the setup program's key" : "");
    }
    printf("%zu files, %d damaged\n", names.size(), damaged);
    return damaged ? 1 : 0;
}

int NewKey(const Options& o) {
    if (o.args.size() != 1) throw Usage{"newkey needs exactly a key file"};
    if (KOsPathKind(o.args[0].c_str()) != 0) FailText(o.args[0], "exists (a key is never written over)");
    if (!SignNewKeyFile(o.args[0].c_str(), 512)) Fail(o.args[0], KOsGetLastError());
    if (!o.quiet) printf("zaf: %s: a new 512-bit signing key (keep it private)\n", o.args[0].c_str());
    return 0;
}

int Info(const Options& o) {
    if (o.args.size() != 1) throw Usage{"info needs exactly an archive"};
    Reader r(o.args[0]);
    uint32_t offset = 0;
    ZAFHEADER h;
    KFileArchiveHeader(r.a, &offset, &h);
    printf("archive offset      %u\n", offset);
    printf("header size         %u\n", h.headerSize);
    printf("archive size        %u\n", h.archiveSize);
    printf("format version      %u\n", h.version);
    printf("sector size         %u (shift %u)\n", 512u << h.sectorShift, h.sectorShift);
    printf("hash table          offset %u, %u entries, %u bytes\n", h.hashTableOffset, h.hashTableEntries,
           h.hashTableEntries * 16);
    printf("block table         offset %u, %u entries, %u bytes\n", h.blockTableOffset, h.blockTableEntries,
           h.blockTableEntries * 16);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Plain line feeds and unchanged bytes (cat) on standard output.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    KMemInit();
    KErrSetReportHandler(UnwindReport);
    try {
        Options o = Parse(argc, argv);
        if (o.command == "create") return Create(o);
        if (o.command == "add") return Add(o);
        if (o.command == "remove") return Remove(o);
        if (o.command == "list") return List(o);
        if (o.command == "extract") return Extract(o);
        if (o.command == "cat") return Cat(o);
        if (o.command == "test") return Test(o);
        if (o.command == "info") return Info(o);
        if (o.command == "newkey") return NewKey(o);
        throw Usage{"unknown command " + o.command};
    } catch (const ShowText& i) {
        fputs(i.text, stdout);
        return 0;
    } catch (const Usage& u) {
        if (!u.text.empty()) fprintf(stderr, "zaf: %s\n", u.text.c_str());
        fputs(kUsage, stderr);
        return 2;
    } catch (const Failure& f) {
        fprintf(stderr, "zaf: %s\n", f.text.c_str());
        return 1;
    } catch (const std::exception& e) {
        fprintf(stderr, "zaf: %s\n", e.what());
        return 1;
    }
}
