// Script reader fixtures (see script_support.h).
#include "setup/script/seams.h"
#include "tests/support/script_support.h"

#include <cstring>
#include <utility>

#include "kelda/core/kmem.h"
#include "setup/base/product.h"
#include "setup/install/file_util.h"
#include "setup/script/stable.h"
#include "tests/support/setup_support.h"

namespace {
std::map<std::string, std::string> served;
std::vector<std::string> readNames;

char* Serve(const char* name, uint32_t* size) {
    readNames.push_back(name);
    auto it = served.find(name);
    if (it == served.end()) return nullptr;
    uint32_t n = static_cast<uint32_t>(it->second.size());
    char* data = static_cast<char*>(KMemAlloc(n + 2, "test", __LINE__, 0));
    memcpy(data, it->second.data(), n);
    data[n] = data[n + 1] = 0;
    *size = n;
    return data;
}
}  // namespace

// Fixtures may nest: each one puts back what it found.
ScriptFixture::ScriptFixture(std::initializer_list<File> files)
    : previousReader_(std::exchange(scriptSeams.fileReader, Serve)), savedTable_(symbolTable), savedFiles_(served) {
    served = std::map<std::string, std::string>(files);
    readNames.clear();
    symbolTable = SymTabCreate(nullptr, freeSymbolValue);
    ResetSetupProduct();  // a script read earlier may have named another product
}

ScriptFixture::~ScriptFixture() {
    rc_free_all();
    scriptSeams.fileReader = previousReader_;
    SymTabDestroy(symbolTable);
    symbolTable = savedTable_;
    served = savedFiles_;
}

void ScriptFixture::addFile(const std::string& name, const std::string& text) { served[name] = text; }
const std::vector<std::string>& ScriptFixture::reads() const { return readNames; }

int RecordingReader::handleStatement(int kind, const char* text) {
    tokens.push_back(kind == TOKEN_END ? "<end>" : text);
    return 1;
}

std::string RunScript(const char* name) {
    CaptureFatal capture;
    RecordingReader reader(name);
    try {
        int result = reader.run();
        std::string out;
        for (size_t i = 0; i < reader.tokens.size(); ++i) out += (i ? "|" : "") + reader.tokens[i];
        return out + " -> " + std::to_string(result);
    } catch (const FatalUnwind& u) {
        return u.text;
    }
}

void DefineString(const char* name, const char* value) {
    char n[260];
    strcpy(n, name);
    defineSymbol(n, SYM_STRING, StrDup(value));
}

void DefineInteger(const char* name, int value) {
    char n[260];
    strcpy(n, name);
    int* block = static_cast<int*>(KMemAlloc(4, "test", __LINE__, 0));
    *block = value;
    defineSymbol(n, SYM_INTEGER, block);
}
