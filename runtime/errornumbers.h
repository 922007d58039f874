// The number of every error the system reports, named once. The ranges:
//   1..9999       ordinary: recorded, delivered at the end of the line
//   10001..19999  fatal: shown, then shutdown and exit
//   20001..       internal: ignored once the system is up
// The message stays at the place that reports it; the comment gives its start.
#pragma once

namespace quen::runtime {

// Class files and sources.
constexpr int kErrCannotDeleteMethod = 101;          // "Could not delete method" (Method:Del)
constexpr int kErrCannotReplaceMethod = 102;         // "Could not delete method" (an entry replaced)
constexpr int kErrCannotReadSource = 103;            // "Can't read"
constexpr int kErrCannotWriteSource = 121;           // "Can't write to"

// Record files and buffered files.
constexpr int kErrCannotOpenFile = 105;              // "Cannot open file"
constexpr int kErrFileNumberNotFound = 106;          // "File" n "not found" (by number)
constexpr int kErrFileNotLocked = 113;               // "File" name "not locked"
constexpr int kErrFileNameNotFound = 114;            // "File" n "not found" (closing)
constexpr int kErrCannotOpenDataFile = 123;          // "Can't open file"
constexpr int kErrCannotCloseFile = 128;             // "Can't close file"
constexpr int kErrCannotRenameFile = 129;            // "Cannot rename file"
constexpr int kErrCannotBackUpFile = 130;            // "Cannot back up file"
constexpr int kErrReadTooLong = 139;                 // "Record size" n "is too long, limit" (a read)
constexpr int kErrCannotReadFile = 140;              // "Cannot Read in file"
constexpr int kErrWriteTooLong = 141;                // "Record size" n "is too long, limit" (a write)
constexpr int kErrCannotWriteFile = 142;             // "Cannot write to file"

// Lines and the editor's blocks.
constexpr int kErrCantRead = 116;                    // "Can't read"
constexpr int kErrCantOpenBlock = 117;               // "Can't open" ... "for block write"
constexpr int kErrCantWriteBlock = 118;              // "Can't write block to"
constexpr int kErrUnknownBlock = 119;                // "Unknown Win:Block command"

// The configuration file.
constexpr int kErrIniColour = 150;                   // "INI: Unknown color"
constexpr int kErrIniYesNo = 10151;                  // "INI: Unknown command"
constexpr int kErrIniEqual = 10152;                  // "INI: Equal sign required"
constexpr int kErrIniKey = 10153;                    // "INI: unknown command:"
constexpr int kErrIniRead = 10154;                   // "INI: Cannot read file"
constexpr int kErrIniMultiUser = 10155;              // "INI: Cannot use multiuser mode without SHARE.EXE loaded"
constexpr int kErrIniWrite = 10157;                  // "INI: Cannot write file"

// dBASE tables and NTX indexes.
constexpr int kErrCannotCreateIndex = 220;           // "Cannot create index "
constexpr int kErrNotDbase = 221;                    // "File" name "is not dBASE III"
constexpr int kErrTableNotMapped = 222;              // "Missing file name in " / "File " name " not mapped in "
constexpr int kErrTableNotFound = 223;               // "File " name " not found. Use Db:Create to create it."
constexpr int kErrCannotOpenTable = 224;             // "Cannot open "
constexpr int kErrCannotFindTableFile = 225;         // "Cannot find file " (memo or index)
constexpr int kErrCannotOpenTableFile = 226;         // "Cannot open file " (memo or index)
constexpr int kErrOrderTooHigh = 227;                // "NTX Order number too high"
constexpr int kErrNumberDoesNotFit = 228;            // "Number does not fit field"
constexpr int kErrCannotCreateTable = 229;           // "Cannot create table"
constexpr int kErrIndexMapMismatch = 230;            // "Index does not match its map"

// Pack and rebuild.
constexpr int kErrCannotWritePack = 280;             // "Can't write to pack file"
constexpr int kErrCannotReadPack = 281;              // "Can't read pack file"
constexpr int kErrPackCountMissing = 282;            // "Can't find count in pack file"
constexpr int kErrCannotRebuildSwapFile = 283;       // "Cannot rebuild swap file"
constexpr int kErrCannotRebuildActive = 284;         // "Cannot rebuild active program"
constexpr int kErrReferenceOutsideFile = 20280;      // "Reference outside the file at"

// Control words.
constexpr int kErrMisplacedElse = 302;               // "Misplaced 'else'"
constexpr int kErrUseThru = 303;                     // "Use \"thru\", not \"to\""
constexpr int kErrForSyntax = 304;                   // "Bad syntax for \"=\""
constexpr int kErrForMissingValue = 305;             // "Missing value"
constexpr int kErrForLostValue = 306;                // "Lost value"

// File maps.
constexpr int kErrBadMapType = 310;                  // "Illegal file map type"
constexpr int kErrMissingMap = 312;                  // "Missing file map for"
constexpr int kErrMapTooWide = 313;                  // "Map width" w "is too long, limit"

// Compounds and their cells.
constexpr int kErrTooManyElements = 334;             // "Cannot exceed" "256" "elements in structure or line"
constexpr int kErrWriteOfStack = 401;                // "Attempt to write stack"
constexpr int kErrCannotReadLine = 403;              // "Cannot read line"
constexpr int kErrBadRecord = 405;                   // "Bad record"
constexpr int kErrBadCopyFlag = 406;                 // "Bad flag in newcopy"
constexpr int kErrBadWordData = 717;                 // "Bad word data"

// Rules and class indexes.
constexpr int kErrNoSuchIndex = 501;                 // "Class" c "does not contain index"

// Expressions and arrays.
constexpr int kErrIllegalBrackets = 602;             // "Illegal brackets for array"
constexpr int kErrMissingBracket = 604;              // "Missing [ in array"
constexpr int kErrIllegalUnary = 605;                // "Illegal unary operation"
constexpr int kErrNotAnArray = 606;                  // "Not an array"
constexpr int kErrNotArrayPick = 607;                // "Not an Array in \"Arr:Pick\""

// Elements, the interpreter and its calls.
constexpr int kErrUnableToMove = 702;                // "Unable to move"
constexpr int kErrSeekNullElement = 711;             // "Attempt to seek null element in class" (reading)
constexpr int kErrNotAMember = 712;                  // "Element" n "is not a member of Class" (reading)
constexpr int kErrSeekNullElementToSet = 714;        // "Attempt to seek null element in class" (storing)
constexpr int kErrAssignmentOfStack = 715;           // "Assignment of stack"
constexpr int kErrNotAMemberToSet = 716;             // "Element" n "is not a member of Class" (storing)
constexpr int kErrMismatchedBraces = 721;            // "Mismatched brackets in"
constexpr int kErrBraceBuffer = 722;                 // "Exceeded buffer size (512 Bytes)"
constexpr int kErrMismatchedParentheses = 723;       // "Mismatched parentheses: "
constexpr int kErrUnknownItem = 730;                 // "Unknown window item"
constexpr int kErrUnknownName = 741;                 // "Unknown variable or method "
constexpr int kErrDontKnowHow = 742;                 // "Don't know how to"
constexpr int kErrTooManyParameters = 743;           // "Too many parameters (limit 10) in function call"
constexpr int kErrCannotFindMethod = 745;            // "Cannot find method"
constexpr int kErrNewNotAtTop = 747;                 // "New" n "is not at method top"
constexpr int kErrExceededCount = 10731;             // "Exceeded count"

// Windows.
constexpr int kErrUnknownMessageType = 801;          // "Unknown message type"
constexpr int kErrBadAttribute = 802;                // "Can't set attribute"
constexpr int kErrBadJustification = 805;            // "Can't set justification"
constexpr int kErrTooManyWindows = 808;              // "Too many windows, limit 512"
constexpr int kErrNoBackground = 10813;              // "Cannot allocate background buffer"

// Printing and reports.
constexpr int kErrCannotPrintTo = 910;               // "Can't print to"
constexpr int kErrCannotAccessPrn = 911;             // "Couldn't access PRN"
constexpr int kErrIncompletePrn = 912;               // "Printed incomplete string to PRN"
constexpr int kErrInvalidLpt = 913;                  // "Invalid LPT Printer"
constexpr int kErrPrinterTimedOut = 914;             // "Printer timed out"
constexpr int kErrPrinterOutOfPaper = 915;           // "Printer out of paper"
constexpr int kErrInvalidCom = 916;                  // "Invalid COM Printer"
constexpr int kErrCannotPrintToCom = 917;            // "Can't Print to COM"
constexpr int kErrCannotPrintFile = 919;             // "Cannot print file"
constexpr int kErrUnknownReportItem = 920;           // "Unknown Report Item"
constexpr int kErrCannotOpenReportList = 921;        // "Cannot open QREPORT.LST"

// System services.
constexpr int kErrCannotExecute = 1107;              // "Error executing \""

// Fatal errors of the store and the allocator.
constexpr int kErrIllegalRecordFlag = 10111;         // "Illegal record flag at"
constexpr int kErrCannotLoadCache = 10200;           // "Cannot load cache"
constexpr int kErrCannotReloadMemory = 10201;        // "Cannot reload memory"
constexpr int kErrFarOutOfMemory = 10320;            // "Out of Memory"
constexpr int kErrMallocOffset = 10322;              // "Malloc offset 0x%x s/b 0x%x!" (never raised here)
constexpr int kErrUnlink = 10324;                    // "Can not unlink memory!!"
constexpr int kErrNearOutOfMemory = 10329;           // "Out of Memory"
constexpr int kErrLowMemory = 10332;                 // "Insufficent DOS Memory.  ..."

// Internal errors of the record files, buffered files, the index and the allocator.
constexpr int kErrFileZeroRecord = 20107;            // "File 0 error, record"
constexpr int kErrDeleteRootNotDeleted = 20108;      // "Delete root not deleted in" (a new root)
constexpr int kErrOldDeleteRootNotDeleted = 20109;   // "Delete root not deleted in" (the old root)
constexpr int kErrBadDeleteRoot = 20110;             // "Bad delete root in"
constexpr int kErrReadOfDeletedRecord = 20112;       // "Attempt to read deleted record in"
constexpr int kErrRecordZero = 20115;                // "Record 0 Error in"
constexpr int kErrCannotUnlinkFile = 20131;          // "Cannot unlink file"
constexpr int kErrCannotResizeFile = 20135;          // "Cannot resize file"
constexpr int kErrSeekError = 20136;                 // "Seek error byte"
constexpr int kErrCannotSeek = 20137;                // "Cannot seek to byte"
constexpr int kErrBadCount = 20140;                  // an index page's entry count
constexpr int kErrUnderflow = 20141;                 // an index page below its minimum
constexpr int kErrBadPage = 20142;                   // an index page out of place
constexpr int kErrBadFreeOffset = 20325;             // "Bad free offset from "
constexpr int kErrFarAlreadyFreed = 20326;           // "Buffer already freed:"
constexpr int kErrFarOverrun = 20328;                // "Buffer overrun:"
constexpr int kErrNearAlreadyFreed = 20330;          // "Buffer already freed:"
constexpr int kErrNearOverrun = 20331;               // "Buffer overrun:"

}  // namespace quen::runtime
