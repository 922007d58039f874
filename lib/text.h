// The built-in class Text (the texts themselves: lang/texts.h).
#pragma once

#include "lang/texts.h"

namespace quen::lib {

using store::Value;

// The built-in handlers of the class Text.
Value* TextTopFn(Value* const* args);   // Text:Top 1
Value* TextBotFn(Value* const* args);   // Text:Bot 1
Value* TextNextFn(Value* const* args);  // Text:Next 1
Value* TextPrevFn(Value* const* args);  // Text:Prev 1
Value* TextAtFn(Value* const* args);    // Text:At 2
Value* TextPosFn(Value* const* args);   // Text:Pos 1
Value* TextPtrFn(Value* const* args);   // Text:Ptr 1
Value* TextAddFn(Value* const* args);   // Text:Add 2
Value* TextChgFn(Value* const* args);   // Text:Chg 2
Value* TextLenFn(Value* const* args);   // Text:Len 3
Value* TextWidFn(Value* const* args);   // Text:Wid 3
// Enters the rows of the class Text into the built-in table.
void InstallTextBuiltins();

}  // namespace quen::lib
