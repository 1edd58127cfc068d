#include "platform/local_console.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/console.h"

namespace {

// Headless: no keyboard, nothing painted, sysop messages on standard error.
class PlainHeadless final : public ConsoleBackend {
 public:
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  int KeyboardFd() const override { return -1; }
  int KeyDeadlineMs() override { return -1; }
  bool KeyboardGone() const override { return true; }
  void Present(ScreenModel& model) override { model.bells = 0; }
  void SysopMessage(std::string_view line) override {
    std::string out(line);
    out += '\n';
    ssize_t n = write(2, out.data(), out.size());
    (void)n;
  }
  void Restore() override {}
};

PlainHeadless g_headless;

}  // namespace

void OpenLocalConsole(const LocalConsoleOptions&) { SetConsoleBackend(&g_headless); }
void ExcludeCallerDevice(int) {}
void CloseLocalConsole() {
  ConPresent();
  TheConsoleBackend().Restore();
}
