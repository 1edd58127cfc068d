#include "platform/console.h"

#include <string>

#include "platform/door_log.h"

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
  bool ShowsScreen() const override { return false; }
};

// The door has one sysop's console; console.h is its interface (and
// SetConsoleBackend chooses the backend).
SilentConsole g_silent;
ConsoleBackend* g_backend = &g_silent;

// The local screen and the interpreter that writes on it.
struct LocalScreen {
  ScreenModel model;
  AnsiInterpreter ansi{model};
  LocalScreen() { ModelReset(model); }
};

// Made at its first use, which every program of the door makes at once.
LocalScreen& Local() {
  static LocalScreen screen;
  return screen;
}

ScreenModel& Model() {
  return Local().model;
}

}  // namespace

ScreenModel& TheScreen() {
  return Model();
}
ConsoleBackend& TheConsoleBackend() {
  return *g_backend;
}
// The backend is not owned: the caller keeps it alive until another one, or nullptr, is installed.
void SetConsoleBackend(ConsoleBackend* backend) {
  g_backend = backend ? backend : &g_silent;
}

void ConSetWindow(int left, int top, int right, int bottom) {
  ModelSetWindow(Model(), left, top, right, bottom);
}
void ConClearWindow() {
  ModelClearWindow(Model());
}
void ConMoveCursor(int column, int row) {
  ModelMoveCursor(Model(), column, row);
}
std::uint8_t ConCursorColumn() {
  return static_cast<std::uint8_t>(ModelCursorColumn(Model()));
}
std::uint8_t ConCursorRow() {
  return static_cast<std::uint8_t>(ModelCursorRow(Model()));
}
void ConSetFore(std::uint8_t colour) {
  ModelSetFore(Model(), colour);
}
void ConSetBack(std::uint8_t colour) {
  ModelSetBack(Model(), colour);
}
std::uint8_t ConAttr() {
  return Model().attr;
}
void ConWrite(std::string_view text) {
  ModelWrite(Model(), text);
}
void ConWriteLn(std::string_view text) {
  ModelWriteLn(Model(), text);
}

std::string ConPutAnsi(std::string_view text) {
  AnsiInterpreter& ansi = Local().ansi;
  ansi.Put(text);
  return ansi.TakeReplies();
}

void ConResetAnsi() {
  Local().ansi.Reset();
}

bool ConKeyWaiting() {
  return g_backend->KeyWaiting();
}

void ConSysopLine(std::string_view text, std::string_view logReason) {
  ConWriteLn(text);
  g_backend->SysopMessage(text);
  if (logReason.empty()) {
    DoorLog(text);
  } else {
    DoorLog(std::string(text) + " (" + std::string(logReason) + ")");
  }
}

void ConPresent() {
  g_backend->Present(Model());
}

// A terminal has no tone generator: each tone start rings the bell once.
void ToneOn(int) {
  ++Model().bells;
}
void ToneOff() {}
