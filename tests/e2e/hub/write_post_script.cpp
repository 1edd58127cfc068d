// The door's post-script writer as a program of the hub's end-to-end tests:
// prints the script the door writes (app/post_script.h) for the settings and
// the one-liner given, so the tests post with the door's own text, never a
// copy of it.
//
//   quipwal_write_post_script SCRIPT USER PASSWORD BBSNAME URL TEXT ALIAS [KEY [utf8]]
//
// SCRIPT is the script's file name (configuration line 6), which picks the
// flavour; TEXT and ALIAS are the caller's bytes, in code page 437 unless
// "utf8" says the list is in UTF-8; KEY is the idempotency key ("" for none).
#include <cstdio>
#include <string>
#include <string_view>

#include "app/post_script.h"
#include "app/settings.h"

int main(int argc, char** argv) {
  if (argc < 8 || argc > 10 || (argc == 10 && std::string_view(argv[9]) != "utf8")) {
    std::fputs(
        "usage: quipwal_write_post_script SCRIPT USER PASSWORD BBSNAME URL TEXT ALIAS [KEY "
        "[utf8]]\n",
        stderr);
    return 2;
  }
  AppSettings s;
  s.scriptFileName = argv[1];
  s.serviceUser = argv[2];
  s.servicePassword = argv[3];
  s.serviceBbsName = argv[4];
  std::string_view key = argc >= 9 ? argv[8] : "";
  ListEncoding encoding = argc == 10 ? ListEncoding::kUtf8 : ListEncoding::kCp437;
  std::string script = PostScriptText(s, argv[6], argv[7], argv[5], encoding, key);
  return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() &&
                 std::fflush(stdout) == 0
             ? 0
             : 1;
}
