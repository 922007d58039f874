#include "output/printstatus.h"

#include <cstdio>
#include <cstring>

#include "ui/window.h"
#include "ui/winout.h"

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

bool AskPrintFileName(std::string* answer) {
  answer->clear();
  return false;
}
