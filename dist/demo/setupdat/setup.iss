// The demo's installation: the editor and its documents, the sample maps
// (as files and packed in an archive made during the installation), the
// shared library as a system file, the editor's registry key, shortcuts in
// the start menu, the uninstall data file, and the uninstaller with the
// editor's entry in the system's list of installed programs.
prompt directory dir;
string group = $(progmenu)\"Korvanith Orlix Editor";

fileblock payload = $(dir) archived {
    Editor.exe
}
fileblock payload\docs = $(dir)\docs archived {
    readme.txt
    manual.txt
}
fileblock payload\maps = $(dir)\maps archived {
    Harbor.kvm
    Valley.kvm
}
fileblock payload\maps = $(dir)\maps\samples.zaf createzaf archived {
    Harbor.kvm
    (Valley.kvm zafraw)
}
// Staged in the installation directory, put into the system directory at
// the next restart when it is newer than the one there.
fileblock payload = $(dir) archived system {
    kvoelib.dll
}
// Written by the editor itself; removed with it.
fileblock payload = $(dir) created {
    editor.ini
}

regblock HKEY_LOCAL_MACHINE "Software\Pellmark Systems\Korvanith Orlix Editor" {
    string InstallDir = $(dir);
    string Version = 2.6;
    dword Build = 2604;
    binary Signature = "4b 56 4f 45 1a";
    multistring Folders = docs maps;
}

link $(group)\"Korvanith Orlix Editor" = $(dir)\Editor.exe;
link $(group)\"Read Me" = $(dir)\docs\readme.txt;

uninstaller "Korvanith Orlix Editor" {
    name = "Korvanith Orlix Editor 2.6";
    publisher = "Pellmark Systems";
    version = 2.6.3.1;
    icon = $(dir)\Editor.exe;
}

uninstallfile $(dir)\uninstall.dat;
