// Windows and their content buffers to the swap file and back, and the job
// screen pages.
#include "ui/window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/config.h"
#include "runtime/errors.h"
#include "store/job.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "lang/builtins.h"
#include "lang/classfile.h"
#include "lang/elements.h"
#include "lang/interp.h"
#include "lib/text.h"
#include "store/bufferedfile.h"
#include "store/compound.h"
#include "store/flush.h"
#include "store/recordfile.h"
#include "ui/keys.h"
#include "ui/winout.h"
#include "ui/winparts.h"

#include "ui/ui_internal.h"

namespace quen::ui {

using namespace winparts;

namespace winparts {

// ---- swapping of the content buffers ----

bool ContentSwapped(const Window* w) { return !w->chars && w->charsRef.position; }

// Does nothing unless the characters are out in the swap file, so it can be called ahead of each
// use of the buffers. Characters and attributes take one byte per cell each, so both records have
// the same length n.
void ReadBackContent(Window* w) {
  if (!ContentSwapped(w)) return;
  int n = w->len * w->wid;
  w->chars = static_cast<uint8_t*>(FarAlloc(static_cast<size_t>(n), "Wnd Char Buf"));
  w->attrs = static_cast<uint8_t*>(FarAlloc(static_cast<size_t>(n), "Wnd Att  Buf"));
  if (w->chars && w->attrs) {
    // A record that comes back short is replaced whole by blanks, or by the normal colour for the
    // attributes, so no uninitialised cells reach the screen.
    if (ReadRecord(n, w->chars, w->charsRef) != n) std::memset(w->chars, ' ', static_cast<size_t>(n));
    if (ReadRecord(n, w->attrs, w->attrsRef) != n)
      std::memset(w->attrs, WindowColour(w, attrindex::kNormal), static_cast<size_t>(n));
  }
  DeleteRecord(w->charsRef);
  DeleteRecord(w->attrsRef);
  w->charsRef = StoreRef{};
  w->attrsRef = StoreRef{};
}

}  // namespace winparts

// ---- swapping ----

bool SwapOutWindow(bool idle) {
  // Works on the current job's windows. The list is walked from the window after the head, so the
  // head window keeps its buffers in memory.
  WindowJob& job = CurrentWindowJob();
  if (!job.head) return false;
  Window* stack[kMaxWindows];
  int n = 0;
  for (Window* w = job.head->next; w && n < kMaxWindows; w = w->next) stack[n++] = w;
  bool wrote = false;
  for (int i = n - 1; i >= 0; --i) {  // oldest first
    Window* w = stack[i];
    bool wroteThis = false;
    for (WindowBackground* part = &w->background; part; part = part->next) {
      if (!part->buffer) continue;
      StoreRef ref{0, 0, 1};
      // When the write fails the part keeps its buffer; memory is given back after the data is in
      // the swap file.
      if (!WriteRecord(part->bufferSize, 0, part->buffer, ref)) continue;
      part->swapRef = ref;
      FarFree(part->buffer, "Window Background");
      part->buffer = nullptr;
      wroteThis = true;
    }
    int cells = w->len * w->wid;
    // Small windows stay in memory: the two buffers must come to at least 2500 bytes together. 80
    // by 25 gives 4000 and is written, 40 by 20 gives 1600 and is not.
    if (w->chars && cells * 2 >= 2500) {
      StoreRef cref{0, 0, 1}, aref{0, 0, 1};
      if (WriteRecord(cells, 0, w->chars, cref)) {
        // Both buffers go out or neither does. ContentSwapped looks at the characters alone, so a
        // half-written pair must not arise; if the attributes fail, the character record is
        // deleted again.
        if (WriteRecord(cells, 0, w->attrs, aref)) {
          w->charsRef = cref;
          w->attrsRef = aref;
          FarFree(w->chars, "Wnd Char Buf");
          FarFree(w->attrs, "Wnd Att  Buf");
          w->chars = w->attrs = nullptr;
          wroteThis = true;
        } else {
          DeleteRecord(cref);
        }
      }
    }
    wrote = wrote || wroteThis;
    // An idle call stops after the first window that gave something up, which keeps the pause
    // short; otherwise the whole list is worked through.
    if (idle && wroteThis) break;
  }
  return wrote;
}

void SwapInWindow(Window* w) {
  if (!w) return;
  ReadBackContent(w);
  for (WindowBackground* part = &w->background; part; part = part->next) ReadBackPart(part);
}

// ---- job pages ----

namespace winparts {

int SlotOfJob(const Job* j) {
  // A null job matches no slot, not even an empty one, and like an unknown job falls back to
  // JobIndex().
  for (int s = 0; s < kJobSlots; ++s)
    if (j && JobInSlot(s) == j) return s;
  return JobIndex();
}

// The screen layer keeps one page of cells per job; the window layer flushes
// the job's pending output before it is parked and selects the page of the
// job made current.
void SaveJobSlot(int slot) {
  WindowJob& job = g_jobs[slot];
  if (job.head) WindowFlushOutput(job.head);
}
void SaveJobScreen(Job* j) { SaveJobSlot(SlotOfJob(j)); }

void RedrawJobSlot(int slot) {
  SelectScreenPage(slot);
  if (g_screen.active) ShowScreenPage(slot);
}
void RedrawJobScreen(Job* j) { RedrawJobSlot(SlotOfJob(j)); }

void ReleaseJob(int slot) {
  WindowJob& job = g_jobs[slot];
  // Each window is unlinked before it is freed, so the list never leads to a freed record.
  while (job.head) {
    Window* w = job.head;
    UnlinkHead(job, w);
    FreeWindowRecord(w);
  }
  if (job.texts) FarFree(job.texts, "Win Texts");
  if (job.structs) FarFree(job.structs, "Win Arrs");
  job = WindowJob{};
  UpdateElementHook();
}

void ReleaseJobScreen(Job* j) { ReleaseJob(SlotOfJob(j)); }

void ShowFileLocked(bool on) {
  Window* w = CurrentWindow();
  if (!w || !(w->flags & winflag::kFramed)) return;
  if (on) {
    const char* text = "File locked . . .";
    // The text must fit between the frame's sides: a window 12 wide shows the first 10 characters,
    // and one of width 2 or less shows none.
    int n = std::min<int>(static_cast<int>(std::strlen(text)), w->wid - 2);
    DrawMessageLine(w);
    if (n > 0) WinChars(FrameBottom(w), w->col + 1, text, n, WindowColour(w, attrindex::kMessage));
  } else {
    // Redrawing the message line wipes the notice.
    DrawMessageLine(w);
  }
}

bool WriteNextWindow() { return SwapOutWindow(false); }
void PrepareWindowsFlush() {
  if (Window* w = CurrentWindow()) WindowFlushOutput(w);
}

}  // namespace winparts

// A slot number out of range skips its half of the switch. The old job's output is flushed before
// the other page is selected.
void SwitchWindowJob(int fromJob, int toJob) {
  if (fromJob >= 0 && fromJob < kJobSlots) SaveJobSlot(fromJob);
  if (toJob >= 0 && toJob < kJobSlots) RedrawJobSlot(toJob);
}

void ReleaseWindowJobs() {
  for (int s = 0; s < kJobSlots; ++s) ReleaseJob(s);
}

}  // namespace quen::ui
