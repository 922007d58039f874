// The key script's text as tokens.
#include "ui/keyscript.h"

#include <cctype>
#include <cstdlib>

#include "platform/cp437.h"
#include "ui/keys.h"

#include "ui/ui_internal.h"

namespace quen::ui {

namespace {
// A number token: digits only (at most 9), false otherwise.
bool Number(const std::string& s, int* out) {
  // Nine digits keep the value at 999999999 or less, so atoi cannot overflow a 32-bit int. The
  // empty word that stands for the end of the script fails here too.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  *out = std::atoi(s.c_str());
  return true;
}
}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<ScriptToken>* out, std::string* error) {
  out->clear();
  size_t i = 0, n = text.size();
  int line = 1;
  // Returning fail(...) sets the message and gives false in one step. Tokens pushed before the
  // error stay in out, so a caller has to go by the result.
  auto fail = [&](const std::string& msg) {
    *error = "line " + std::to_string(line) + ": " + msg;
    return false;
  };
  // The next plain word (not a quoted text); empty at the end.
  auto word = [&]() {
    // A comment is skipped up to its newline but not past it, so that the next round counts the
    // line. A # inside a word does not start a comment: a#b is one word.
    while (i < n) {
      char c = text[i];
      if (c == '\n') {
        ++line;
        ++i;
      } else if (c == '#') {
        while (i < n && text[i] != '\n') ++i;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else {
        break;
      }
    }
    size_t s = i;
    while (i < n && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(s, i - s);
  };
  for (;;) {
    std::string w = word();
    if (w.empty()) break;
    ScriptToken t;
    if (w == "type") {
      while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
      // The skip before this stops at a newline, so the opening quote has to stand on the same
      // line as the word type.
      if (i >= n || text[i] != '"') return fail("type needs a quoted text");
      ++i;
      bool closed = false;
      while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
          ++i;
          closed = true;
          break;
        }
        if (c == '\n') return fail("unterminated text");
        // A backslash escapes just a quote or another backslash. Before other characters it stands
        // for itself, so \n in a text gives two keys, a backslash and an n.
        if (c == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          c = static_cast<unsigned char>(text[++i]);
        }
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0x80) {  // a UTF-8 character: its code page 437 byte
          len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
          if (len == 0 || i + len > n) return fail("bad UTF-8 in text");
          // The mask drops the length bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07
          // for 4. For the bytes C3 A9 it leaves 3, and (3 << 6) | 0x29 gives 0xE9.
          cp = c & (0x7F >> len);
          for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return fail("bad UTF-8 in text");
            cp = (cp << 6) | (d & 0x3F);
          }
        }
        int b = cp < 32 ? static_cast<int>(cp) : Cp437FromUnicode(cp);
        if (b <= 0) return fail("character not in code page 437");
        t.kind = ScriptToken::kKey;
        t.code = static_cast<KeyCode>(b);
        out->push_back(t);
        i += len;
      }
      if (!closed) return fail("unterminated text");
      continue;
    }
    if (w == "code" || w == "wait") {
      std::string a = word();
      int v;
      if (!Number(a, &v)) return fail(w + " needs a number");
      if (w == "code") {
        // Zero is refused because ParseKeyName below uses it for an unknown name.
        if (v < 1 || v > 0xFFFF) return fail("code out of range");
        t.kind = ScriptToken::kKey;
        t.code = static_cast<KeyCode>(v);
      } else {
        t.kind = ScriptToken::kWait;
        t.n = v;
      }
      out->push_back(t);
      continue;
    }
    if (w == "release") {
      t.kind = ScriptToken::kRelease;
      out->push_back(t);
      continue;
    }
    if (w == "click" || w == "dclick" || w == "press") {
      int r, c;
      std::string a = word(), b = word();
      if (!Number(a, &r) || !Number(b, &c) || r < 1 || c < 1) return fail(w + " needs a row and a column from 1");
      t.kind = w == "click" ? ScriptToken::kClick : w == "press" ? ScriptToken::kPress : ScriptToken::kDoubleClick;
      // The script counts rows and columns from 1 and the token from 0, so "click 1 1" is the cell
      // 0, 0.
      t.row = r - 1;
      t.col = c - 1;
      out->push_back(t);
      continue;
    }
    if (w == "dump") {
      std::string label = word();
      if (label.empty()) return fail("dump needs a label");
      t.kind = ScriptToken::kDump;
      t.label = label;
      out->push_back(t);
      continue;
    }
    KeyCode code = ParseKeyName(w.c_str());
    if (code == 0) return fail("unknown key name " + w);
    t.kind = ScriptToken::kKey;
    t.code = code;
    out->push_back(t);
  }
  return true;
}

}  // namespace quen::ui
