// The one list of the built-in families, as a language runtime lists its
// standard libraries: each family keeps its rows, handlers and installer in its
// own folder.
#include "app/families.h"

#include "data/dbase.h"
#include "data/files.h"
#include "lang/classfile.h"
#include "lang/quenclass.h"
#include "lang/rules.h"
#include "lib/arrays.h"
#include "lib/datetime.h"
#include "lib/numbers.h"
#include "lib/strings.h"
#include "lib/system.h"
#include "lib/text.h"
#include "lib/words.h"
#include "output/print.h"
#include "output/report.h"
#include "ui/dialogs.h"
#include "ui/keys.h"
#include "ui/lineedit.h"
#include "ui/menus.h"
#include "ui/window.h"

using namespace quen::runtime;
using namespace quen::output;
using namespace quen::data;
using namespace quen::lib;
using namespace quen::platform;
using namespace quen::ui;
using namespace quen::lang;
using namespace quen::store;

namespace quen::app {

void InstallBuiltinFamilies() {
  InstallClassFileBuiltins();
  InstallQuenBuiltins();
  InstallTextBuiltins();
  InstallStringBuiltins();
  InstallNumberBuiltins();
  InstallDateTimeBuiltins();
  InstallArrayBuiltins();
  InstallWordBuiltins();
  InstallSystemBuiltins();
  InstallRuleBuiltins();
  InstallWindowBuiltins();
  InstallKeyBuiltins();
  InstallMenuBuiltins();
  InstallDialogBuiltins();
  InstallEditBuiltins();
  InstallFileBuiltins();
  InstallDbBuiltins();
  InstallPrintBuiltins();
  InstallReportBuiltins();
}

}  // namespace quen::app
