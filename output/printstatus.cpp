#include "output/printstatus.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "lang/elements.h"
#include "lang/interp.h"
#include "ui/window.h"
#include "ui/winout.h"

#include "output/output_internal.h"

namespace quen::output {

namespace {

// Rows and columns are counted from 1 inside the window.
void PutAt(Window* w, int row, int col, const char* text) {
  WindowMoveCursor(w, row - 1, col - 1);
  WindowWrite(w, text, static_cast<int>(std::strlen(text)));
}

// "%3.d": at least three places, nothing at all for 0.
void PutNumber(Window* w, int row, int col, int n, int places) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%*.d", places, n);
  PutAt(w, row, col, buf);
}

}  // namespace

Window* OpenPrintStatus(const char* text, const char* name) {
  WindowRequest req;
  req.type = "message";
  req.len = 5;
  req.wid = 28;
  req.magic = 0;
  req.systemText = true;
  Window* w = WindowCreate(req);
  if (!w) return nullptr;
  std::string line = std::string(text ? text : "") + (name ? name : "");
  PutAt(w, 2, 4, line.c_str());
  PutAt(w, 4, 4, "Page:");
  PutAt(w, 4, 16, "Line:");
  WindowFlushOutput(w);
  return w;
}

void ShowPrintStatus(Window* w, int page, int line) {
  if (!w) return;
  PutNumber(w, 4, 9, page, 3);
  PutNumber(w, 4, 21, line, 3);
  WindowFlushOutput(w);
}

void ShowPrintLineCount(Window* w, int count) {
  if (!w) return;
  PutNumber(w, 4, 21, count, 4);
  WindowFlushOutput(w);
}

// The "Print File" window: the name typed goes to the global structure's
// member printfile, so the last name given is offered the next time.
constexpr const char* kPrintFile =
    "Input:\"Print to File \", Wid:20, Row:2 Col:2 Field:\"Mem:Ptr->Printfile\"\n"
    "Button:\"   &Go   \", Wid:12 Row:4 Col:2  Action:\"Null\"\n"
    "Button:\" &Cancel \", Wid:12 Row:4 Col:18 Action:\"'esc_key'\"\n";

bool AskPrintFileName(std::string* answer) {
  answer->clear();
  Value title{}, text{};
  Value* t = TextToStringValue(&title, "Print File");
  if (t != &title) CopyValue(t, &title);
  t = TextToStringValue(&text, kPrintFile);
  if (t != &text) CopyValue(t, &text);
  Value zero{};
  Value* args[7] = {&title, &zero, &zero, &zero, &zero, &zero, &text};
  // The window belongs to a frame of its own: it goes when the answer is in.
  if (!PushFrame(nullptr, false)) return false;
  Value* key = WinAddWith(args, 7);
  const char* k = key && !key->isNull() ? ValueToText(key) : nullptr;
  // Go gives the key that pressed it; Escape or Cancel give esc_key; a dialog
  // that never ran (the escape state already set) gives nothing: no answer.
  bool cancelled = !k || !*k || strcasecmp(k, "esc_key") == 0;
  PopFrame();
  if (cancelled) return false;
  Value global{}, name{};
  if (!GlobalStructure(&global) || global.type() != kStructure) return false;
  GetNamedElement(&global, "printfile", &name);
  const char* n = name.isNull() ? nullptr : ValueToText(&name);
  *answer = n ? n : "";  // an empty name is the copy's to refuse
  return true;
}

}  // namespace quen::output
