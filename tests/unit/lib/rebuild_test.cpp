// Quen:Pack and Quen:Rebuild as a program calls them: an escape under way
// (a dialog or menu being left) gives up, and nothing is packed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/job.h"
#include "tests/unit/lang/program_fixture.h"

using namespace quen::platform;
using namespace quen::runtime;
using namespace quen::lang;
using namespace quen::app;
using namespace quen::store;

namespace {

class RebuildCall : public ProgramTest {};

TEST_F(RebuildCall, AnEscapeUnderWayGivesUp) {
  const std::string source =
      "Esc:Start\n"
      "  Quen:File(\"" + dir + "/data.qns\")\n"
      "  Quen:Say(\"pack [\" + Quen:Pack() + \"]\")\n";
  quen::runtime::SetEscapeState(1);
  const std::string out = RunNamed(source, "esc");
  quen::runtime::SetEscapeState(0);
  EXPECT_EQ(out, "pack []\n");
  EXPECT_NE(access((dir + "/data.qpk").c_str(), F_OK), 0) << "nothing was packed";
  EXPECT_EQ(RunNamed(source, "esc"), "pack [1]\n");
  EXPECT_EQ(access((dir + "/data.qpk").c_str(), F_OK), 0);
}

}  // namespace
