#include "platform/console.h"

#include "platform/clock.h"
#include "platform/wait.h"

namespace {

// With no backend installed: nothing painted, no keyboard, messages dropped.
class SilentConsole final : public ConsoleBackend {
 public:
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  int KeyboardFd() const override { return -1; }
  int KeyDeadlineMs() override { return -1; }
  bool KeyboardGone() const override { return true; }
  void Present(ScreenModel& model) override { model.bells = 0; }
  void SysopMessage(std::string_view) override {}
  void Restore() override {}
};

SilentConsole g_silent;
ConsoleBackend* g_backend = &g_silent;

ScreenModel& Model() {
  static ScreenModel model = [] {
    ScreenModel m;
    ModelReset(m);
    return m;
  }();
  return model;
}

}  // namespace

ScreenModel& TheScreen() { return Model(); }
ConsoleBackend& TheConsoleBackend() { return *g_backend; }
void SetConsoleBackend(ConsoleBackend* backend) { g_backend = backend ? backend : &g_silent; }

void ConSetWindow(int left, int top, int right, int bottom) {
  ModelSetWindow(Model(), left, top, right, bottom);
}
void ConClearWindow() { ModelClearWindow(Model()); }
void ConClearEol() { ModelClearEol(Model()); }
void ConMoveCursor(int column, int row) { ModelMoveCursor(Model(), column, row); }
std::uint8_t ConCursorColumn() { return static_cast<std::uint8_t>(ModelCursorColumn(Model())); }
std::uint8_t ConCursorRow() { return static_cast<std::uint8_t>(ModelCursorRow(Model())); }
void ConSetFore(std::uint8_t colour) { ModelSetFore(Model(), colour); }
void ConSetBack(std::uint8_t colour) { ModelSetBack(Model(), colour); }
std::uint8_t ConAttr() { return Model().attr; }
void ConSetAttr(std::uint8_t attr) { Model().attr = attr; }
void ConWrite(std::string_view text) { ModelWrite(Model(), text); }
void ConWriteLn(std::string_view text) { ModelWriteLn(Model(), text); }

bool ConKeyWaiting() { return g_backend->KeyWaiting(); }

std::uint8_t ConReadKey() {
  while (!g_backend->KeyWaiting()) {
    if (g_backend->KeyboardGone()) return 0;
    WaitForInput(1000);
  }
  return g_backend->ReadKey();
}

std::string ConReadLine() {
  std::string line;
  for (;;) {
    if (!g_backend->KeyWaiting() && g_backend->KeyboardGone()) break;
    std::uint8_t key = ConReadKey();
    if (key == 13) break;
    if (key == 0) {
      // An extended key: its scan code follows and is not part of the line.
      if (g_backend->KeyWaiting()) g_backend->ReadKey();
      continue;
    }
    if (key == 8) {
      if (!line.empty()) {
        line.pop_back();
        ConWrite("\b \b");
      }
      continue;
    }
    if (key < 32) continue;
    if (line.size() < 126) {
      line.push_back(static_cast<char>(key));
      ConWrite(std::string_view(reinterpret_cast<const char*>(&key), 1));
    }
  }
  ConWriteLn("");
  return line;
}

void ConSysopLine(std::string_view text) {
  ConWriteLn(text);
  g_backend->SysopMessage(text);
}

void ConPresent() { g_backend->Present(Model()); }

// A terminal has no tone generator: each tone start rings the bell once.
void ToneOn(int) { ++Model().bells; }
void ToneOff() {}
