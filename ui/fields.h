// The field list of a window: the record of each field (button, check box,
// radio button, group, line, marker, input, prompt, array, list, string,
// text) as the definition reader creates it, with the placement defaults
// (stacking rows, the column of the previous field, the inner size of a group
// for the field after it) and the extent the window grows to hold.
//
// Drawing the fields and running the dialog over them is ui/dialogs.h; it
// reaches this list only through the functions below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/errornumbers.h"
#include "store/value.h"
#include "ui/window.h"

namespace quen::ui {

using store::Value;

struct MenuList;

// The strings of a field, in the order of the item string table.
namespace fstr {
enum : int {
  kLabelBefore = 0,  // label text before the "&"
  kLabelAfter,       // label text after the hot key character
  kAction,
  kCheck,
  kBefore,
  kAfter,
  kField,
  kUnaction,
  kFormat,
  kMask,
  kDisplay,
  kFlags,
  kCount
};
}

struct Field {
  char hotKey;                 // the character after "&" in the label, or 0
  char* str[fstr::kCount];     // tag "Field Str"; null when not given
  MenuList* list;              // Array and List fields: the list of the elements
  char kind;                   // b c r g h v m i p a l s t
  uint8_t state;               // check boxes and radio buttons: 1 when checked
  char inputType;              // first letter of Type
  int16_t row, col, len, wid;  // 1-based inside the client area
  int16_t labelLength;         // visible length of the label
  uint8_t isDefault;           // marked Default
  uint8_t validated;           // the field's after actions allowed leaving it
  uint8_t inlineItem;          // placed by braces in the window text
};

// The field list (tag "Menu"), grown by 4 fields when full.
struct FieldList {
  int capacity, count;
  int nextRow, lastCol;        // placement defaults for the next field
  int widest, lowest;          // the largest column and row reached by any field
  int current;                 // index of the current field
  int defaultButton;           // index + 1 of the default button (0: none)
  int groupWid, groupLen;      // inner size of the last group, for the field after it (0: none)
  int inlineCount, definedCount;
  unsigned generation;         // counts the rebuilds of a marked part (Win:Chg)
  Field* fields;
};

constexpr int kMaxInlineItems = 255;

// One item of a definition: its keyword and its Name:Value members (names in
// lower case). An Array keyword's value may be the array itself (value).
struct DefMember {
  std::string name;
  std::string text;
  Value value{};               // a compound (an array given by a variable), else null
};
struct DefItem {
  std::string keyword;         // lower case
  std::vector<DefMember> members;
  const DefMember* Find(const char* name) const;  // the first member of that name, or null
  bool Has(const char* name) const { return Find(name) != nullptr; }
  std::string Text(const char* name) const;       // "" when absent
  int Int(const char* name, int absent) const;    // absent when not given
};

// Splits a label at the first "&": the text before it, the hot key character,
// the text after it; the visible length.
struct Label {
  std::string before, after;
  char hotKey = 0;
  int length = 0;
};
Label SplitLabel(const std::string& label);

FieldList* FieldsOf(const Window* w);   // null when the window has none
FieldList* EnsureFields(Window* w);
// Creates a field of a kind letter from an item, with the placement defaults.
// inlineRow/inlineCol (1-based, 0: none) place an inline item where its brace
// group stands unless the item gives Row or Col. Returns its index, -1 when
// no field was made.
int CreateField(Window* w, char kind, const DefItem& item, int inlineRow = 0, int inlineCol = 0);
void FreeFields(Window* w);
// Frees the strings and the element list of one field.
void FreeField(Field& f);
// The number of elements of an array value, and element k (0-based) as text.
int ArrayCount(const Value* array);
std::string ArrayElementText(const Value* array, int k);
// The text element k shows: a structure element through its member named
// show (when given), any other element as its text.
std::string ArrayShownText(const Value* array, int k, const char* show);

}  // namespace quen::ui
