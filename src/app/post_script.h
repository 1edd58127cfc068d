// The post script's text: a two-line script that hands one one-liner to curl
// and exits. Pure functions of the settings, the texts and the host; writing
// the file is the caller's business.
//
// Two flavours, chosen by the script's file name. A name ending in ".bat" or
// ".cmd" (any case) gets the DOS batch form with CR LF line ends, where every
// percent sign of the form data is doubled because the command interpreter
// reads one as a variable. Any other name gets a POSIX shell script with LF
// line ends, run by `sh`; it passes the credentials to curl on its standard
// input as a config line, so they never show in the process list.
//
// The form data is the fields oneliner, alias and bbsname, each value
// percent-encoded (A-Z a-z 0-9 - . _ ~ stand for themselves, every other byte
// is %XX), so nothing typed can end a quoted word or start another field.
#pragma once

#include <string>
#include <string_view>

#include "app/settings.h"

enum class ScriptFlavour { Batch, Posix };

ScriptFlavour ScriptFlavourOf(std::string_view scriptFileName);

// Every byte outside A-Z a-z 0-9 - . _ ~ as % and two upper-case hex digits.
std::string PercentEncode(std::string_view value);

// "oneliner=...&alias=...&bbsname=..." with each value percent-encoded.
std::string PostFormData(std::string_view text, std::string_view alias, std::string_view bbsName);

// A word for a POSIX shell in single quotes; a quote inside becomes '\''.
std::string ShellQuote(std::string_view word);

// Text for inside a double-quoted curl config value: backslash and double
// quote escaped, line breaks as \n and \r so the value stays on its line.
std::string CurlConfigEscape(std::string_view value);

// The whole script, both lines with their line ends, in the flavour that
// settings.scriptFileName calls for. Long settings are never cut.
std::string PostScriptText(const AppSettings& settings, std::string_view text,
                           std::string_view alias, std::string_view host);
