#include <utility>

#include "setup/base/seams.h"
#include "tests/support/setup_support.h"

#include "setup/base/errors.h"

namespace {
FatalErrorHandler g_previousFatal;
[[noreturn]] void ThrowFatal(const char* text) { throw FatalUnwind{text != nullptr, text ? text : ""}; }

std::deque<int> g_answers;
int g_fallback = 0, g_boxAnswer = 1;
std::vector<ShownDialog> g_dialogs;
std::vector<ShownBox> g_boxes;
DialogHandler g_previousDialog;
MessageBoxHandler g_previousBox;

int AnswerDialog(int id, const char* text) {
    g_dialogs.push_back({id, text ? text : ""});
    if (g_answers.empty()) return g_fallback;
    int answer = g_answers.front();
    g_answers.pop_front();
    return answer;
}

int AnswerBox(const char* caption, const char* text, uint32_t style) {
    g_boxes.push_back({caption ? caption : "", text ? text : "", style});
    return g_boxAnswer;
}
}  // namespace

CaptureFatal::CaptureFatal() { g_previousFatal = std::exchange(baseSeams.fatalError, ThrowFatal); }
CaptureFatal::~CaptureFatal() { baseSeams.fatalError = g_previousFatal; }

ScriptedUi::ScriptedUi(std::deque<int> answers, int fallback, int boxAnswer) {
    g_answers = std::move(answers);
    g_fallback = fallback;
    g_boxAnswer = boxAnswer;
    g_dialogs.clear();
    g_boxes.clear();
    g_previousDialog = std::exchange(baseSeams.dialog, AnswerDialog);
    g_previousBox = std::exchange(baseSeams.messageBox, AnswerBox);
}
ScriptedUi::~ScriptedUi() {
    baseSeams.dialog = g_previousDialog;
    baseSeams.messageBox = g_previousBox;
}
const std::vector<ShownDialog>& ScriptedUi::dialogs() const { return g_dialogs; }
const std::vector<ShownBox>& ScriptedUi::boxes() const { return g_boxes; }
