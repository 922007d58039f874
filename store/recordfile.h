// Record files: the swap file and the class files. A file is a sequence of
// 64-byte units; a record is a chain of small (1 unit) or large (16 units)
// blocks; unit 0 holds the header. Byte-exact, little-endian.
#pragma once

#include <cstdint>

#include "store/value.h"

struct BufferedFile;

constexpr int kUnit = 64;
constexpr int kSmallData = 59;
constexpr int kLargeData = 1019;
constexpr int kRecordBufferSize = 32767;

struct RecordFileHeader {
  uint8_t bytes[30];
};

struct RecordFile {
  char name[81];          // full path, upper case (the key for comparing names)
  char openName[4096];    // the name used to open the file on Linux
  uint16_t state;         // bit 0 open, bit 1 header loaded, bit 3 temporary, bit 4 closed by program
  BufferedFile* handle;
  RecordFile* next;
  RecordFileHeader header;
  uint16_t number;        // 1 = swap file
  bool headerDirty;
};

// The list of record files; its head is the current file.
RecordFile* FindRecordFile(const StoreRef& ref);
RecordFile* FindRecordFileNumber(uint16_t number);
RecordFile* CurrentRecordFile();
bool UseRecordFile(int stackLevel, bool temporary, const char* name);  // true if the file was new
void RestoreRecordFile(int stackLevel);
void MakeCurrent();
void CloseRecordFile(const char* name, bool writeBack);
bool ReopenRecordFile(const char* name);
void CloseAllRecordFiles(bool keepSwap);
void OpenSwapFile(const char* name, bool keepContent);  // entered as temporary file number 1

// Records. Positions are unit numbers; a StoreRef with position 0 is new.
int ReadRecord(int count, void* destination, const StoreRef& ref);  // bytes read
bool WriteRecord(int count, int flags, const void* source, StoreRef& ref);
bool DeleteRecord(const StoreRef& ref);
bool LockRecord(const StoreRef& ref);
bool UnlockRecord(const StoreRef& ref);
bool IsRecordLocked(const StoreRef& ref);
bool NextRecordHead(uint8_t destination[kLargeData], StoreRef& ref);

uint32_t FileRoot(uint16_t file);
void SetFileRoot(uint16_t file, uint32_t root);
uint16_t FileVersion(uint16_t file);
uint32_t FileEnd(uint16_t file);

// The large-block cache inside the record buffer.
void SetCacheReserve(int bytes);
void WriteBackCache();
void ClearCache();

// The work area of the record buffer (records are assembled here), its size.
uint8_t* RecordWorkArea();
int RecordWorkAreaSize();

// The current job's current file number (1 = swap file, 2.. class files).
uint16_t CurrentFileNumber();
void SetCurrentFileNumber(uint16_t number);

// Configuration bits this layer reads.
void SetMultiUser(bool on);
bool MultiUser();
void SetStoreDebug(bool on);
bool StoreDebug();
