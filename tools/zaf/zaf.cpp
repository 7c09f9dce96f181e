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
// Exit status: 0 success, 1 failure (one message naming file and cause),
// 2 usage error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define ZAF_ISATTY _isatty
#define ZAF_FILENO _fileno
#else
#include <unistd.h>
#define ZAF_ISATTY isatty
#define ZAF_FILENO fileno
#endif

#include "kelda/core/kerr.h"
#include "kelda/core/kfile.h"
#include "kelda/core/kmem.h"
#include "kelda/core/os.h"
#include "kelda/core/zaf_format.h"
#include "kelda/core/zafapi.h"

namespace fs = std::filesystem;

namespace {
const char kUsage[] =
    "usage: zaf COMMAND [OPTIONS] ARCHIVE [ARGS]\n"
    "  create ARCHIVE PATH...          a new archive from files and directories\n"
    "  add ARCHIVE [NAME=]FILE|DIR...  add or replace files\n"
    "  remove ARCHIVE NAME...          remove files\n"
    "  list ARCHIVE                    names with size, stored size and flags\n"
    "  extract [-C DIR] ARCHIVE [NAME...]\n"
    "  cat ARCHIVE NAME                write one file to standard output\n"
    "  test ARCHIVE                    read every listed file, report damaged ones\n"
    "  info ARCHIVE                    archive start, header fields, table sizes\n"
    "options (anywhere on the line):\n"
    "  --behind               begin the archive behind an existing file's contents\n"
    "  --hash-size N          hash table slots (default: 2 x files, at least 16)\n"
    "  --compress pack|implode|none   (default pack)\n"
    "  --encrypt  --adjust-key  --no-listfile\n"
#ifdef _WIN32
    "  --sign KEYFILE         sign the archive with a private-key blob\n"
#endif
    ;

struct Options {
    std::string command;
    std::vector<std::string> args;  // archive first
    bool behind = false;
    uint32_t hashSize = 0;
    uint32_t compress = ZAFAPI_PACK;
    bool encrypt = false;
    bool adjustKey = false;
    bool listfile = true;
    std::string sign;
    std::string directory = ".";
};

struct Usage {
    std::string text;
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
        {2, "not found"},
        {38, "unexpected end of the data"},
        {50, "not supported in this build"},
        {1006, "not a usable archived file"},
    };
    for (const auto& t : texts) {
        if (t.code == code) return t.text;
    }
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
            if (v == "pack") o.compress = ZAFAPI_PACK;
            else if (v == "implode") o.compress = ZAFAPI_IMPLODE;
            else if (v == "none") o.compress = 0;
            else throw Usage{"--compress takes pack, implode or none"};
        } else if (a == "--encrypt") {
            o.encrypt = true;
        } else if (a == "--adjust-key") {
            o.adjustKey = true;
        } else if (a == "--no-listfile") {
            o.listfile = false;
        } else if (a == "--sign") {
#ifdef _WIN32
            o.sign = value("--sign");
#else
            throw Usage{"--sign is only available in the Windows build"};
#endif
        } else if (a == "-C") {
            o.directory = value("-C");
        } else if (a == "-h" || a == "--help") {
            throw Usage{""};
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

std::vector<uint8_t> ReadDiskFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) FailText(path, "cannot be read");
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) FailText(path, "cannot be read");
    return data;
}

struct Source {
    std::string name;  // archived name, with backslashes
    std::string path;
};

std::string ArchivedName(const fs::path& relative) {
    std::string name;
    for (const fs::path& part : relative) {
        if (!name.empty()) name += '\\';
        name += part.u8string();
    }
    return name;
}

// A file is archived under its own name, a directory's files under their
// paths relative to it; NAME=FILE names the file explicitly.
void Collect(const std::string& arg, bool allowRename, std::vector<Source>* out) {
    size_t eq = allowRename ? arg.find('=') : std::string::npos;
    if (eq != std::string::npos && eq > 0) {
        out->push_back({arg.substr(0, eq), arg.substr(eq + 1)});
        return;
    }
    fs::path p = fs::u8path(arg);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        std::vector<Source> found;
        for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec))
                found.push_back({ArchivedName(fs::relative(it->path(), p, ec)), it->path().u8string()});
        }
        if (ec) FailText(arg, "cannot be listed");
        std::sort(found.begin(), found.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
        out->insert(out->end(), found.begin(), found.end());
    } else if (fs::is_regular_file(p, ec)) {
        out->push_back({p.filename().u8string(), arg});
    } else {
        FailText(arg, "no such file or directory");
    }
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

uint32_t PutFlags(const Options& o, bool replace) {
    uint32_t f = o.compress;
    if (o.encrypt || o.adjustKey) f |= ZAFAPI_ENCIPHER;
    if (o.adjustKey) f |= ZAFAPI_ADJUST_KEY;
    if (replace) f |= ZAFAPI_REPLACE;
    return f;
}

void PutAll(HZAFAPI h, const std::string& archive, const std::vector<Source>& sources, uint32_t flags) {
    uint64_t total = 0;
    for (const Source& s : sources) {
        std::error_code ec;
        total += fs::file_size(fs::u8path(s.path), ec);
    }
    Progress progress(total, sources.size());
    for (const Source& s : sources) {
        std::vector<uint8_t> data = ReadDiskFile(s.path);
        if (!ZafApiPut(h, s.name.c_str(), flags, data.data(), static_cast<uint32_t>(data.size()))) {
            uint32_t code = KErrGetCode();
            ZafApiFinish(h, nullptr);
            Fail(archive + ": " + s.name, code);
        }
        progress.Advance(data.size());
    }
}

void Finish(HZAFAPI h, const Options& o, const std::string& archive) {
    if (!ZafApiFinish(h, o.sign.empty() ? nullptr : o.sign.c_str())) Fail(archive, KErrGetCode());
}

uint32_t DefaultHashSize(size_t files) {
    uint32_t n = 16;
    while (n < files * 2 && n < (1u << 24)) n <<= 1;
    return n;
}

int Create(const Options& o) {
    if (o.args.size() < 2) throw Usage{"create needs an archive and at least one path"};
    const std::string& archive = o.args[0];
    std::vector<Source> sources;
    for (size_t i = 1; i < o.args.size(); ++i) Collect(o.args[i], false, &sources);
    size_t entries = sources.size() + (o.listfile ? 1 : 0) + (o.sign.empty() ? 0 : 1);
    uint32_t hashSize = o.hashSize ? o.hashSize : DefaultHashSize(entries);
    uint32_t flags = (o.behind ? static_cast<uint32_t>(ZAFAPI_BEHIND) : static_cast<uint32_t>(ZAFAPI_CREATE)) | (o.listfile ? static_cast<uint32_t>(ZAFAPI_LISTFILE) : 0u);
    HZAFAPI h = ZafApiBegin(archive.c_str(), flags, hashSize);
    if (h == ZAFAPI_FAILED || !h) Fail(archive, KErrGetCode());
    PutAll(h, archive, sources, PutFlags(o, false));
    Finish(h, o, archive);
    return 0;
}

int Add(const Options& o) {
    if (o.args.size() < 2) throw Usage{"add needs an archive and at least one file"};
    const std::string& archive = o.args[0];
    std::vector<Source> sources;
    for (size_t i = 1; i < o.args.size(); ++i) Collect(o.args[i], true, &sources);
    uint32_t hashSize = o.hashSize ? o.hashSize : DefaultHashSize(sources.size() + 2);
    uint32_t flags = (o.behind ? static_cast<uint32_t>(ZAFAPI_BEHIND) : static_cast<uint32_t>(ZAFAPI_OPEN_ALWAYS)) | (o.listfile ? static_cast<uint32_t>(ZAFAPI_LISTFILE) : 0u);
    HZAFAPI h = ZafApiBegin(archive.c_str(), flags, hashSize);
    if (h == ZAFAPI_FAILED || !h) Fail(archive, KErrGetCode());
    PutAll(h, archive, sources, PutFlags(o, true));
    Finish(h, o, archive);
    return 0;
}

int Remove(const Options& o) {
    if (o.args.size() < 2) throw Usage{"remove needs an archive and at least one name"};
    const std::string& archive = o.args[0];
    HZAFAPI h = ZafApiBegin(archive.c_str(), ZAFAPI_EXISTING, 16);
    if (h == ZAFAPI_FAILED || !h) Fail(archive, KErrGetCode());
    for (size_t i = 1; i < o.args.size(); ++i) {
        if (!ZafApiRemove(h, o.args[i].c_str())) {
            uint32_t code = KErrGetCode();
            ZafApiFinish(h, nullptr);
            Fail(archive + ": " + o.args[i], code);
        }
    }
    Finish(h, o, archive);
    if (KOsPathKind(archive.c_str()) != 1) fprintf(stderr, "zaf: %s: the archive is empty and was deleted\n", archive.c_str());
    return 0;
}

struct Reader {
    HKARCHIVE a = nullptr;
    std::string path;
    explicit Reader(const std::string& p) : path(p) {
        if (KOsPathKind(p.c_str()) != 1) FailText(p, "no such file");
        if (!KFileArchiveOpen(p.c_str(), 0, &a)) {
            uint32_t code = KErrGetCode();
            if (code != KERR_NO_ARCHIVE && code != KERR_ARCHIVE_DAMAGED) code = KOsGetLastError();
            Fail(p, code);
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
        out->assign(size, 0);
        uint32_t got = 0;
        bool ok = true;
        try {
            ok = size == 0 || KFileRead(f, out->data(), size, &got, nullptr);
        } catch (const Failure&) {
            KErrSetCode(KERR_BAD_SECTOR);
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
};

int List(const Options& o) {
    if (o.args.size() != 1) throw Usage{"list needs exactly an archive"};
    Reader r(o.args[0]);
    printf("%10s %10s %-8s %s\n", "size", "stored", "flags", "name");
    for (const std::string& name : r.Names()) {
        ZAFBLOCKENTRY b;
        if (!KFileBlockEntry(r.a, name.c_str(), &b)) {
            printf("%10s %10s %-8s %s\n", "-", "-", "missing", name.c_str());
            continue;
        }
        printf("%10u %10u %08X %s\n", b.fileSize, b.storedSize, b.flags, name.c_str());
    }
    return 0;
}

// Archived names come from outside: only plain relative paths below the
// target directory are written.
bool SafeName(const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "..") return false;
        start = end + 1;
    }
    return true;
}

int Extract(const Options& o) {
    if (o.args.empty()) throw Usage{"extract needs an archive"};
    Reader r(o.args[0]);
    std::vector<std::string> names(o.args.begin() + 1, o.args.end());
    if (names.empty()) names = r.Names();
    int status = 0;
    Progress progress(names.size(), names.size());
    for (const std::string& name : names) {
        if (!SafeName(name)) {
            fprintf(stderr, "zaf: %s: %s: refused, the name leaves the target directory\n", r.path.c_str(), name.c_str());
            status = 1;
            continue;
        }
        std::vector<uint8_t> data;
        uint32_t code = 0;
        if (!r.Read(name, &data, &code)) {
            fprintf(stderr, "zaf: %s: %s: %s\n", r.path.c_str(), name.c_str(), CodeText(code).c_str());
            status = 1;
            continue;
        }
        std::string relative = name;
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        fs::path target = fs::u8path(o.directory) / fs::u8path(relative);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out) {
            fprintf(stderr, "zaf: %s: cannot be written\n", target.u8string().c_str());
            status = 1;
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
    if (!r.Read(o.args[1], &data, &code)) Fail(r.path + ": " + o.args[1], code);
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
            printf("damaged: %s (%s)\n", name.c_str(), CodeText(code).c_str());
            ++damaged;
        }
        progress.Advance(1);
    }
    printf("%zu files, %d damaged\n", names.size(), damaged);
    return damaged ? 1 : 0;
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
        throw Usage{"unknown command " + o.command};
    } catch (const Usage& u) {
        if (!u.text.empty()) fprintf(stderr, "zaf: %s\n", u.text.c_str());
        fputs(kUsage, stderr);
        return 2;
    } catch (const Failure& f) {
        fprintf(stderr, "zaf: %s\n", f.text.c_str());
        return 1;
    }
}
