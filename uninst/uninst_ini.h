// Line edits of one section of an INI file's text, as the restart lists of
// the Windows 95 family need them (wininit.ini's "Rename" section holds many
// lines with the same key, "NUL=...", which the profile functions would
// fold into one). The texts are edited as they stand: every other line,
// section and line end is kept.
#pragma once
#include <string>
#include <vector>

// The text with lines (each ended by CR LF) added after the last nonblank
// line of "[section]" (found without regard to case and blanks); the
// section is added at the end of the text when missing, and *madeSection
// (may be null) tells whether it was.
std::string IniAddLines(const std::string& text, const std::string& section, const std::string& lines,
                        bool* madeSection = nullptr);

// The text with the last occurrence of each line (compared trimmed,
// without regard to case; taken last line first) removed from "[section]".
// With dropSection a section left without nonblank lines goes with its
// header. A text without the section comes back as it is.
std::string IniRemoveLines(const std::string& text, const std::string& section, const std::vector<std::string>& lines,
                           bool dropSection);

// Whether "[section]" holds every one of lines (compared trimmed, without
// regard to case); false when the section is missing.
bool IniHasLines(const std::string& text, const std::string& section, const std::vector<std::string>& lines);
