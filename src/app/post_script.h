// The post script's text: a two-line script that hands one one-liner to curl
// and exits. Pure functions of the settings, the texts and the service's
// URL; writing the file is the caller's business.
//
// Two flavours, chosen by the script's file name. A name ending in ".bat" or
// ".cmd" (any case) gets the DOS batch form with CR LF line ends, where the
// credentials are given in double quotes and every percent sign of them and
// of the form data is doubled, because the command interpreter reads one as
// a variable (so "&", "|", "<", ">" and "^" in a password stay its own); a
// user name or password with a double quote or a control byte cannot be
// written that way (BatchCredentialsWritable). Any other name gets a POSIX
// shell script with LF line ends, run by `sh`; it passes the credentials to
// curl on its standard input as a config line, so they never show in the
// process list, makes curl fail on an HTTP error (so a refused post counts
// as failed), and bounds the connection and the whole request by
// QUIPWAL_CONNECT_TIMEOUT and QUIPWAL_MAX_TIME when they are set (5 and 15
// seconds otherwise), and gives curl QUIPWAL_CA_FILE, when set, as the CA
// certificate that an https service's certificate must be signed by (curl
// verifies it in any case). Either exits with curl's code.
//
// With an idempotency key (a random value the door makes for each script),
// the post carries it as the header Idempotency-Key, in the POSIX flavour as
// a second config line on curl's standard input, in the batch flavour as
// -H: a service that has stored a post with that key answers a retry with
// the first answer and stores nothing, so a retried post is never doubled.
//
// The form data is the fields oneliner, alias and bbsname, each value
// percent-encoded (A-Z a-z 0-9 - . _ ~ stand for themselves, every other byte
// is %XX), so nothing typed can end a quoted word or start another field.
// The values are sent in the list's character set: as code page 437 bytes,
// or, for a list in UTF-8, with their upper half in UTF-8 first.
#pragma once

#include <string>
#include <string_view>

#include "app/oneliner_value.h"
#include "app/settings.h"

enum class ScriptFlavour { Batch, Posix };

ScriptFlavour ScriptFlavourOf(std::string_view scriptFileName);

// False when the user name or the password holds a double quote or a control
// byte (0-31, 127), which no quoting gets safely past the batch interpreter.
bool BatchCredentialsWritable(const AppSettings& settings);

// Every byte outside A-Z a-z 0-9 - . _ ~ as % and two upper-case hex digits.
std::string PercentEncode(std::string_view value);

// "oneliner=...&alias=...&bbsname=..." with each value percent-encoded.
std::string PostFormData(std::string_view text, std::string_view alias, std::string_view bbsName,
                         ListEncoding encoding = ListEncoding::kCp437);

// A word for a POSIX shell in single quotes; a quote inside becomes '\''.
std::string ShellQuote(std::string_view word);

// Text for inside a double-quoted curl config value: backslash and double
// quote escaped, line breaks as \n and \r so the value stays on its line.
std::string CurlConfigEscape(std::string_view value);

// The whole script, both lines with their line ends, in the flavour that
// settings.scriptFileName calls for, posting to url. Long settings are never
// cut. The URL must be valid (app/service_host.h), which leaves it nothing a
// shell or a batch interpreter would read; an IPv6 host turns curl's URL
// globbing off, which would take its brackets for a range.
std::string PostScriptText(const AppSettings& settings, std::string_view text,
                           std::string_view alias, std::string_view url,
                           ListEncoding encoding = ListEncoding::kCp437,
                           std::string_view idempotencyKey = "");
