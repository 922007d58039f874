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

namespace quen::app {

void InstallBuiltinFamilies() {
  lang::InstallClassFileBuiltins();
  lang::InstallQuenBuiltins();
  lib::InstallTextBuiltins();
  lib::InstallStringBuiltins();
  lib::InstallNumberBuiltins();
  lib::InstallDateTimeBuiltins();
  lib::InstallArrayBuiltins();
  lib::InstallWordBuiltins();
  lib::InstallSystemBuiltins();
  lang::InstallRuleBuiltins();
  ui::InstallWindowBuiltins();
  ui::InstallKeyBuiltins();
  ui::InstallMenuBuiltins();
  ui::InstallDialogBuiltins();
  ui::InstallEditBuiltins();
  data::InstallFileBuiltins();
  data::InstallDbBuiltins();
  output::InstallPrintBuiltins();
  output::InstallReportBuiltins();
}

}  // namespace quen::app
