// Shared set-up of the window tests: a 25 x 80 cell buffer as the screen (no
// terminal), the built-in style, and a screen dump as rows of text so that
// assertions read like the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/config.h"
#include "runtime/errors.h"
#include "runtime/sysflags.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/window.h"
#include "ui/winout.h"

using quen::platform::FlagClear;
using quen::platform::FlagSet;
using quen::platform::g_systemFlags;
namespace sysflag = quen::platform::sysflag;
using quen::runtime::ClearPendingError;
using quen::runtime::Config;
using quen::runtime::MutableConfig;
using quen::runtime::ResetErrorReports;
using quen::runtime::Settings;
using quen::runtime::WindowStyle;
using quen::ui::ReleaseWindowJobs;
using quen::ui::ScreenCell;
using quen::ui::Window;
using quen::ui::WindowCreate;
using quen::ui::WindowLinks;
using quen::ui::WindowRequest;
using quen::ui::g_screen;
using quen::ui::g_windowLinks;
using quen::ui::KeyHooks;
using quen::ui::WindowItems;
using quen::ui::g_keyHooks;
using quen::ui::g_windowItems;

namespace wintest {

// Box characters shown as ASCII: corners +, lines - and |, double = and H,
// the close box #, character 1 (busy, pause) @, the thick block X.
inline char Show(uint8_t c) {
  switch (c) {
    case 0xDA: case 0xBF: case 0xC0: case 0xD9: case 0xC9: case 0xBB: case 0xC8: case 0xBC: return '+';
    case 0xC4: return '-';
    case 0xB3: return '|';
    case 0xCD: return '=';
    case 0xBA: return 'H';
    case 0xDB: case 0xDF: case 0xDC: return 'X';
    case 0xFE: return '#';
    case 0x01: return '@';
    default: return c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  }
}

class WindowScreen : public ::testing::Test {
 protected:
  std::vector<ScreenCell> cells;
  WindowLinks savedLinks;
  WindowItems savedItems;
  KeyHooks savedKeyHooks;
  uint32_t savedFlags = 0;
  Settings savedSettings;

  void SetUp() override {
    cells.assign(25 * 80, ScreenCell{'.', 0x07});
    g_screen.rows = 25;
    g_screen.cols = 80;
    g_screen.cells = cells.data();
    g_screen.styles = nullptr;
    g_screen.styleCount = 0;
    g_screen.videoMode = 3;
    g_screen.displayKind = 't';
    g_screen.brightBackgrounds = true;
    g_screen.active = true;
    savedLinks = g_windowLinks;
    g_windowLinks = WindowLinks{};
    savedItems = g_windowItems;
    g_windowItems = WindowItems{};  // a window without items
    savedKeyHooks = g_keyHooks;
    savedSettings = Config();
    MutableConfig().styles.clear();
    MutableConfig().explode = 0;
    savedFlags = g_systemFlags;
    // Ordinary errors are recorded rather than ending the process.
    FlagSet(sysflag::kSystemUp);
    ClearPendingError();
    FlagClear(sysflag::kErrorPending);
    ResetErrorReports();
  }
  void TearDown() override {
    ReleaseWindowJobs();
    ClearPendingError();
    g_systemFlags = savedFlags;
    g_windowLinks = savedLinks;
    g_windowItems = savedItems;
    g_keyHooks = savedKeyHooks;
    g_screen.cells = nullptr;
    g_screen.styles = nullptr;
    g_screen.styleCount = 0;
    MutableConfig() = savedSettings;
  }
  // A style table as the configuration would hold it.
  void UseStyles(const std::vector<WindowStyle>& styles) {
    MutableConfig().styles = styles;
    g_screen.styles = MutableConfig().styles.data();
    g_screen.styleCount = static_cast<int>(styles.size());
  }

  const ScreenCell& At(int r, int c) const { return cells[static_cast<size_t>(r * 80 + c)]; }
  std::string Row(int r, int c0 = 0, int n = 80) const {
    std::string s;
    for (int c = c0; c < c0 + n && c < 80; ++c) s += Show(At(r, c).ch);
    return s;
  }
  // The rectangle from (top, left) must read as the given rows.
  void ExpectScreen(int top, int left, const std::vector<std::string>& rows) const {
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(Row(top + static_cast<int>(i), left, static_cast<int>(rows[i].size())), rows[i])
          << "screen row " << top + static_cast<int>(i);
  }
  std::vector<ScreenCell> Snapshot() const { return cells; }
  // A screen of distinct cells, so that a restored background is checked cell by cell.
  void FillPattern() {
    for (int i = 0; i < 25 * 80; ++i)
      cells[static_cast<size_t>(i)] = ScreenCell{static_cast<uint8_t>('a' + i % 26), static_cast<uint8_t>(i % 127 + 1)};
  }
  Window* Open(const char* title, int row = 0, int col = 0, int len = 0, int wid = 0, const char* text = nullptr,
               const char* flrco = nullptr, int level = 0) {
    WindowRequest s;
    s.title = title;
    s.row = row;
    s.col = col;
    s.len = len;
    s.wid = wid;
    s.text = text;
    s.flrco = flrco;
    s.level = level;
    return WindowCreate(s);
  }
};

}  // namespace wintest
