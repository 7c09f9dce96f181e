// IScript's uninstaller statement: the installation ends by installing the
// uninstaller beside the uninstall data file and entering the product in
// the system's list of installed programs.
//
//   uninstaller KEY {
//       name = TEXT;         (required: DisplayName)
//       publisher = TEXT;    (Publisher)
//       version = TEXT;      (DisplayVersion)
//       icon = PATH;         (DisplayIcon; default the uninstaller)
//   }
//
// Field words are lower-cased; each may be given once. The statement is
// only recorded, like a registry block; PerformInstall turns it into items
// (setup/install/uninst_entry.cpp). A later statement replaces an earlier one.
#include <cstdio>
#include <cstring>

#include "kelda/core/kmem.h"
#include "setup/base/product.h"
#include "setup/install/file_util.h"
#include "setup/script/iscript.h"

static const char kIScript[] = "IScript";

// The statement's field words and the members they fill.
struct UninstallerField {
    const char* word;
    char* TUninstaller::*member;
};
static const UninstallerField kUninstallerFields[] = {
    {"name", &TUninstaller::name},
    {"publisher", &TUninstaller::publisher},
    {"version", &TUninstaller::version},
    {"icon", &TUninstaller::icon},
};

void IScriptParser::freeUninstaller() {
    if (!recorded.uninstaller) return;
    FreeString(recorded.uninstaller->key);
    FreeString(recorded.uninstaller->name);
    FreeString(recorded.uninstaller->publisher);
    FreeString(recorded.uninstaller->version);
    FreeString(recorded.uninstaller->icon);
    KMemFree(recorded.uninstaller, kIScript, __LINE__, 0);
    recorded.uninstaller = nullptr;
}

int IScriptParser::uninstallerStatement() {
    char key[SCRIPT_WORD], token[SCRIPT_WORD];
    const ScriptSource* statement = current;
    int statementLine = currentLine();
    expectToken(TOKEN_WORD, key, sizeof key);
    // A key name is one level below the list's key: no backslash.
    if (!key[0] || strchr(key, '\\')) scriptError("unexpected token.");
    expect('{');
    freeUninstaller();
    recorded.uninstaller = static_cast<TUninstaller*>(KMemAlloc(sizeof(TUninstaller), kIScript, __LINE__, 0));
    memset(recorded.uninstaller, 0, sizeof *recorded.uninstaller);
    recorded.uninstaller->key = StrDup(key);
    for (;;) {
        int kind = getToken(token, sizeof token);
        if (kind == '}') break;
        if (kind != TOKEN_WORD) scriptError("unexpected token.");
        lowerWord(token);
        char** field = nullptr;
        for (const UninstallerField& f : kUninstallerFields) {
            if (strcmp(token, f.word) == 0) field = &(recorded.uninstaller->*f.member);
        }
        if (!field || *field) scriptError("unexpected token.");
        expect('=');
        *field = readWord();
        expect(';');
    }
    if (!recorded.uninstaller->name) {
        // Reported where the statement begins.
        if (statement && statement == current && current->name) {
            snprintf(errorName, sizeof errorName, "%s", current->name);
            errorLine = statementLine;
        }
        scriptError("the uninstaller statement needs a name (name = TEXT;).");
    }
    // The texts that name the product take its name from here on (product.h).
    SetSetupProduct(recorded.uninstaller->key, recorded.uninstaller->name);
    return 1;
}
