// The (class, method) keys of a class file: the entries of the current record
// file's index under which methods and class declarations are stored. Each key
// is a rule entry whose object is the class word and whose attribute is the
// method word (lower case); its pointer is the stored text.
#pragma once

#include <functional>
#include <vector>

#include "store/value.h"

namespace quen::lang {

using store::Value;

// The pointer stored under (klass, method) in the current record file, copied
// to out; null when the key is absent.
Value* ClassKeyGet(const char* klass, const char* method, Value* out);
// Inserts the key (replacing nothing: the caller removes an old key first).
bool ClassKeyPut(const char* klass, const char* method, const Value* pointer);
// Removes the key; false when it is absent.
bool ClassKeyRemove(const char* klass, const char* method);
// Every key of the current record file in index order (class, then method);
// with klass given, only that class's keys. The callback returns false to stop.
void ClassKeyWalk(const char* klass, const std::function<bool(const char*, const char*, const Value*)>& fn);

}  // namespace quen::lang
