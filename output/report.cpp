// The built-in family of the class Rep: Rep:Add generates a paged document
// from a report definition into QREPORT.LST in the current directory.
//
// Definition lines are words as in window definitions; the first word is the
// kind (Header, Footer, Next, Item, Text) with its value, the others are
// attributes (Row, Col, Wid, NewRow, Before; After, Action and Len are read
// and kept without effect). Lines indented under an entry continue it, or,
// when the first of them names a kind, form a nested list (read and not
// generated).
//
// Safety rules kept here: a negative column drops the characters that would
// fall left of the line; ending a page never starts another end of page; a
// definition without a Next entry makes one pass; only the definition's own
// texts have their braces expanded (the values they produce are written as
// they are).
#include "output/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/fileentry.h"
#include "lang/builtins.h"
#include "lib/args.h"
#include "output/printstatus.h"
#include "platform/breaksignal.h"
#include "platform/printdev.h"
#include "runtime/errornumbers.h"
#include "runtime/errors.h"
#include "runtime/job.h"
#include "runtime/memory.h"
#include "runtime/sysflags.h"
#include "ui/dialogs.h"
#include "ui/definitions.h"
#include "platform/headless.h"
#include "ui/keys.h"
#include "ui/window.h"
#include "ui/winout.h"

#include "output/output_internal.h"

namespace quen::output {

namespace {

constexpr const char* kListFile = "QREPORT.LST";

struct Entry {
  char kind = 0;  // h f n i t
  std::string value, action, before, after;
  int newrow = 0, row = 0, col = 0, wid = 0, len = 0;
  std::vector<Entry> sub;  // nested list: kept, not generated
};

enum : int { kStarted = 1, kHeader = 2, kFooter = 4, kContent = 8 };

struct Report {
  std::vector<Entry> entries;
  int top = 0, margin = 0, pageLength = 0, width = 80, extra = 0;
  int line = 1, page = 0, flags = 0;
  std::string body, header;
  FILE* out = nullptr;
  Window* status = nullptr;
};

Report* g_report = nullptr;

int IndentOf(const std::string& l) {
  int n = 0;
  while (n < static_cast<int>(l.size()) && (l[n] == ' ' || l[n] == '\t')) ++n;
  return n;
}

bool KindOf(const std::string& keyword, char* kind) {
  static const char* const kKinds[] = {"header", "footer", "next", "item", "text"};
  for (const char* k : kKinds)
    if (keyword == k) {
      *kind = k[0];
      return true;
    }
  return false;
}

void AddAttributes(const DefItem& item, Entry* e, bool first) {
  for (size_t i = first ? 1 : 0; i < item.members.size(); ++i) {
    const DefMember& m = item.members[i];
    int n = std::atoi(m.text.c_str());
    if (m.name == "row") e->row = n;
    else if (m.name == "col") e->col = n;
    else if (m.name == "wid") e->wid = n;
    else if (m.name == "len") e->len = n;
    else if (m.name == "newrow") e->newrow = n;
    else if (m.name == "before") e->before = m.text;
    else if (m.name == "after") e->after = m.text;
    else if (m.name == "action") e->action = m.text;
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(at, nl - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    at = nl + 1;
  }
  return lines;
}

// Parses lines [from, to) at the indentation of the first into a list.
void ParseList(const std::vector<std::string>& lines, size_t from, size_t to, std::vector<Entry>* list) {
  size_t i = from;
  while (i < to && lines[i].find_first_not_of(" \t") == std::string::npos) ++i;
  if (i >= to) return;
  int base = IndentOf(lines[i]);
  Entry* last = nullptr;
  bool lastDropped = false;
  while (i < to) {
    const std::string& l = lines[i];
    if (l.find_first_not_of(" \t") == std::string::npos) {
      ++i;
      continue;
    }
    int indent = IndentOf(l);
    if (indent > base) {
      // The block under the entry line.
      size_t end = i;
      while (end < to && (lines[end].find_first_not_of(" \t") == std::string::npos || IndentOf(lines[end]) > base))
        ++end;
      DefItem first;
      char kind = 0;
      bool nested = ReadItemLine(l.c_str() + indent, &first) && KindOf(first.keyword, &kind);
      if (last && nested) ParseList(lines, i, end, &last->sub);
      else if (last || lastDropped) {
        for (size_t k = i; k < end; ++k) {
          DefItem more;
          std::string text = lines[k];
          ReadItemLine(text.c_str() + IndentOf(text), &more);
          if (last) AddAttributes(more, last, false);
        }
      }
      i = end;
      continue;
    }
    DefItem item;
    char kind = 0;
    if (!ReadItemLine(l.c_str() + indent, &item) || !KindOf(item.keyword, &kind)) {
      std::string word = item.keyword.empty() ? l.substr(static_cast<size_t>(indent)) : item.keyword;
      ReportError(kErrUnknownReportItem, "Unknown Report Item", word.c_str());
      last = nullptr;
      lastDropped = true;
      ++i;
      continue;
    }
    Entry e;
    e.kind = kind;
    e.value = item.members.empty() ? "" : item.members[0].text;
    AddAttributes(item, &e, true);
    list->push_back(e);
    last = &list->back();
    lastDropped = false;
    ++i;
  }
}

// Evaluates an expression of the definition; false when it yields null.
bool Evaluate(const std::string& expr, std::string* text) {
  if (text) text->clear();
  Value action{};
  // The expression is run as the line "Return (expr)": its value is the result.
  std::string line = "Return (" + expr + ")";
  Value* p = TextToStringValue(&action, line.c_str());
  if (p != &action) CopyValue(p, &action);
  Value* r = g_windowLinks.runAction(&action);
  if (!r || r->isNull()) return false;
  if (text) {
    if (!IsString(r) && !IsNumeric(r)) {
      if (char* all = g_windowLinks.textToString(r)) {
        *text = all;
        FarFree(all, "Rep Text");
        return true;
      }
    }
    const char* t = ValueToText(r);
    *text = t ? t : "";
  }
  return true;
}

std::string& Current(Report* r) { return (r->flags & kHeader) ? r->header : r->body; }

void Blank(std::string* buf, const Report* r) { buf->assign(static_cast<size_t>(r->margin + r->width), ' '); }

void Place(Report* r, const std::string& chars, int c, int w) {
  int n = static_cast<int>(chars.size());
  int count = w ? w : n;
  if (count > r->width - c) count = r->width - c;
  r->flags |= kContent;
  if (count <= 0) return;
  int take = n < count ? n : count;
  int at = r->margin + c;
  int skip = 0;
  if (at < 0) {  // left of the line: those characters are dropped
    skip = -at;
    at = 0;
  }
  std::string& buf = Current(r);
  for (int k = skip; k < take; ++k)
    if (at + k - skip < static_cast<int>(buf.size())) buf[static_cast<size_t>(at + k - skip)] = chars[static_cast<size_t>(k)];
}

void EndPage(Report* r);

void Emit(Report* r, bool force) {
  if (!(r->flags & kContent) && !force) return;
  std::string& buf = Current(r);
  size_t end = buf.find_last_not_of(' ');
  std::string text = end == std::string::npos ? "" : buf.substr(0, end + 1);
  if (r->out) {
    std::fwrite(text.data(), 1, text.size(), r->out);
    std::fwrite("\r\n", 1, 2, r->out);
  }
  Blank(&buf, r);
  r->flags &= ~kContent;
  ShowPrintStatus(r->status, r->page, r->line);
  r->line++;
  if (r->pageLength && r->line >= r->top + r->pageLength) EndPage(r);
}

void ProcessItem(Report* r, const Entry& e);

void StartPage(Report* r);

void MoveTo(Report* r, int row) {
  if (row < 1 || r->pageLength == 0) return;
  if (!(r->flags & kFooter)) {
    int guard = 0;
    while (r->line > row && guard++ < 100000) Emit(r, true);
  }
  if (row < r->line + r->pageLength) {
    int guard = 0;
    while (r->line < row && guard++ < 100000) {
      StartPage(r);
      Emit(r, true);
    }
  }
}

void StartPage(Report* r) {
  if (r->flags & kStarted) return;
  r->flags |= kStarted;
  r->page++;
  MoveTo(r, r->top);
  int saved = r->flags & kContent;
  r->flags = (r->flags & ~kContent) | kHeader;
  for (const Entry& e : r->entries)
    if (e.kind == 'h') ProcessItem(r, e);
  Emit(r, false);
  r->flags = (r->flags & ~(kHeader | kContent)) | saved;
}

void EndPage(Report* r) {
  if (!r->pageLength || (r->flags & kFooter)) return;
  r->flags |= kFooter;
  Emit(r, false);
  for (const Entry& e : r->entries)
    if (e.kind == 'f') ProcessItem(r, e);
  Emit(r, false);
  if (r->out) std::fwrite("\f\r\n", 1, 3, r->out);
  r->flags &= ~(kStarted | kFooter);
  r->line = 1;
}

void Prepare(Report* r, const Entry& e) {
  if (!(r->flags & (kHeader | kFooter))) StartPage(r);
  for (int k = 0; k < e.newrow; ++k) Emit(r, true);
  MoveTo(r, e.row);
}

void ProcessItem(Report* r, const Entry& e) {
  Prepare(r, e);
  std::string text;
  Evaluate(e.value, &text);
  Place(r, text, e.col, e.wid);
}

void ProcessText(Report* r, const Entry& e) {
  Prepare(r, e);
  std::vector<std::string> lines = SplitLines(e.value);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) {
      Emit(r, true);
      StartPage(r);
    }
    // The definition's own text: its braces are expanded once; what they
    // produce is placed as it is.
    std::string expanded = ExpandBraces(r->status, lines[k].c_str(), false);
    std::vector<std::string> parts = SplitLines(expanded);
    for (size_t p = 0; p < parts.size(); ++p) {
      if (p > 0) {
        Emit(r, true);
        StartPage(r);
      }
      Place(r, parts[p], e.col, e.wid);
    }
  }
  Emit(r, false);
}

bool ProcessEntry(Report* r, const Entry& e) {
  if (!e.before.empty()) {
    bool go = Evaluate(e.before, nullptr);
    // What the condition did (a dialog left with Escape, say) does not stop
    // the report: the escape state is cleared unless everything is being
    // abandoned.
    if (!FlagOn(sysflag::kAbandon)) SetEscapeState(0);
    if (!go) return true;
  }
  switch (e.kind) {
    case 'n': return Evaluate(e.value, nullptr);
    case 'i': ProcessItem(r, e); return true;
    case 't': ProcessText(r, e); return true;
    default: return true;
  }
}

bool IsTextValue(const Value* v) { return !v->isNull() && (IsString(v) || v->type() == kText); }

Value* RepAdd(Value* const* args) {
  if (g_report) return g_words.one;
  const Value* a[7];
  for (int i = 0; i < 7; ++i) a[i] = LibArg(args, i);
  static const Value kNull{};
  if (a[6]->isNull()) {
    for (int i : {0, 1, 3, 5})
      if (IsTextValue(a[i])) {
        a[6] = a[i];
        a[i] = &kNull;
        break;
      }
  }
  // The block indented under the calling line is the definition when no
  // argument gave one.
  Value block{};
  if (a[6]->isNull() && g_windowLinks.indentedBlock(&block)) a[6] = &block;
  Report rep;
  g_report = &rep;
  auto num = [&](int i) { return a[i]->isNull() ? 0 : ValueToInt(a[i]); };
  rep.top = num(1);
  rep.margin = num(2);
  rep.pageLength = num(3);
  rep.width = num(4);
  rep.extra = num(5);
  if (rep.margin < 0) rep.margin = 0;
  if (rep.pageLength < 0) rep.pageLength = 0;
  if (rep.width < 10) rep.width = 80;
  if (rep.margin > 1000) rep.margin = 1000;
  if (rep.width > 4000) rep.width = 4000;
  std::string name = a[0]->isNull() ? "" : TextOrEmpty(a[0]);
  if (!a[6]->isNull()) {
    std::vector<std::string> lines = SplitLines(ValueAsText(a[6]));
    ParseList(lines, 0, lines.size(), &rep.entries);
  }
  Blank(&rep.body, &rep);
  Blank(&rep.header, &rep);

  if (ErrorPending()) {
    DeliverPendingError();
    g_report = nullptr;
    return g_words.one;
  }
  rep.status = OpenPrintStatus("Generating document ", name.c_str());
  unlink(kListFile);
  int fd = OpenRegularForWrite(kListFile);
  if (fd < 0) {
    CloseAllEntries();
    fd = OpenRegularForWrite(kListFile);
  }
  if (fd >= 0) rep.out = fdopen(fd, "wb");
  if (!rep.out) {
    if (fd >= 0) close(fd);
    ReportError(kErrCannotOpenReportList, "Cannot open QREPORT.LST");
  } else {
    bool hasNext = false;
    for (const Entry& e : rep.entries)
      if (e.kind == 'n') hasNext = true;
    bool go = true;
    for (bool first = true; go; first = false) {
      if (!first) {
        if (!hasNext) break;
        // A key waiting between passes is read, and the user asked.
        HeadlessPassPoint();
        if (PollKey() != 0) {
          if (WaitForKey() == kKeyBreak) {
            // Ctrl-Break is the interpreter's: the report ends here and the
            // run stops at the end of the program's line.
            RaiseBreak();
            break;
          }
          bool altX = false;
          if (!MessageBox("", "No", "Continue generating report?", &altX)) break;
        }
      }
      for (const Entry& e : rep.entries) {
        if (e.kind != 'n' && e.kind != 'i' && e.kind != 't') continue;
        if (!ProcessEntry(&rep, e)) {
          go = false;
          break;
        }
      }
    }
    if (rep.pageLength && (rep.flags & kStarted)) EndPage(&rep);
    else Emit(&rep, false);
    std::fclose(rep.out);
  }
  if (rep.status && CurrentWindow() == rep.status) WindowDelete();
  g_report = nullptr;
  return g_words.one;
}

// clang-format off
const BuiltinRow kRows[] = {
    {"rep", "add", RepAdd, 7},
    {nullptr, nullptr, nullptr, 0},
};
// clang-format on

}  // namespace

void InstallReportBuiltins() { EnterBuiltinTable(kRows); }

}  // namespace quen::output
