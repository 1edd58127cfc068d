/*
 * Turns a form body, or three values already decoded, into a NewPost or the first reason to refuse
 * it. CheckPostForm limits the size, parses the form and picks out the three fields;
 * CheckPostValues skips all that, and both end in CheckValues, which runs NormaliseValue on each
 * field by the rules in kFields. Position ties the steps together: text, alias and BBS name keep
 * the same index throughout.
 */
#include "hub/logic/post_rules.h"

#include <array>

#include "hub/logic/form.h"
#include "hub/logic/text_encoding.h"
#include "pure/pipe_codes.h"

namespace {

struct FieldRule {
  std::string_view formName;
  std::string_view label;  // as the reason names it
  std::size_t maxCharacters;
  bool mayBeEmpty;
};

// The order must match the values passed to CheckValues and the members of NewPost; swapping two
// rows would apply one field's limit to another.
constexpr std::array<FieldRule, 3> kFields = {{
    {"oneliner", "the one-liner", kMaxTextCharacters, false},
    {"alias", "the alias", kMaxAliasCharacters, true},
    {"bbsname", "the BBS name", kMaxBbsNameCharacters, true},
}};

Refusal BadRequest(std::string reason) {
  return Refusal{400, std::move(reason)};
}

// The door's own scanner says what its writer would take for a line end.
bool HasLineEndCode(std::string_view text) {
  PipeScanner scanner(text);
  PipePiece piece;
  while (scanner.Next(piece)) {
    if (piece.kind == PipePiece::Kind::kNewLine) return true;
  }
  return false;
}

// One value: to UTF-8, trimmed, checked; the refusal's reason when it fails.
std::optional<std::string> NormaliseValue(const FieldRule& rule, std::string_view raw,
                                          Refusal& refusal) {
  std::string utf8 = PostedBytesToUtf8(raw);
  // The raw bytes too: code page 437 would turn control bytes into symbols.
  if (HasAsciiControl(raw) || HasControlCharacter(utf8)) {
    refusal = BadRequest(std::string(rule.label) + " holds a control character");
    return std::nullopt;
  }
  // One caller's line ends would push every other one-liner off the wall.
  if (HasLineEndCode(utf8)) {
    refusal = BadRequest(std::string(rule.label) + " holds the pipe code for a line end (|CR)");
    return std::nullopt;
  }
  if (HasFormatControl(utf8)) {
    refusal = BadRequest(std::string(rule.label) +
                         " holds an invisible format or bidirectional control character");
    return std::nullopt;
  }
  // Trimming comes after the control checks, so a line feed at the end is refused and not quietly
  // dropped. It comes before the length check, so outer spaces do not count.
  std::string trimmed(TrimUnicodeSpace(utf8));
  if (trimmed.empty() && !rule.mayBeEmpty) {
    refusal = BadRequest(std::string(rule.label) + " is empty");
    return std::nullopt;
  }
  // Counts characters, not bytes: 80 letters of two bytes each are 160 bytes and still fit.
  if (CountCharacters(trimmed) > rule.maxCharacters) {
    refusal = BadRequest(std::string(rule.label) + " is longer than " +
                         std::to_string(rule.maxCharacters) + " characters");
    return std::nullopt;
  }
  return trimmed;
}

PostCheck CheckValues(const std::array<std::string_view, 3>& raw) {
  PostCheck check;
  std::array<std::string, 3> values;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    std::optional<std::string> value = NormaliseValue(kFields[i], raw[i], check.refusal);
    // NormaliseValue has already filled in the refusal, and post stays empty. Later fields are not
    // examined.
    if (!value) return check;
    values[i] = std::move(*value);
  }
  check.post = NewPost{std::move(values[0]), std::move(values[1]), std::move(values[2])};
  return check;
}

}  // namespace

PostCheck CheckPostForm(std::string_view body) {
  PostCheck check;
  // Measures the real body, which also covers one sent without a declared length. Exactly 4096
  // bytes pass; the number in the reason is written out and must follow the constant.
  if (body.size() > kMaxPostBodyBytes) {
    check.refusal = Refusal{413, "the request body is larger than 4096 bytes"};
    return check;
  }
  ParsedForm form = ParseUrlEncodedForm(body);
  if (!form.ok) {
    check.refusal = BadRequest(form.error);
    return check;
  }
  // Null means not seen, so an empty alias still counts as given. The pointers lead into
  // form.fields, which must stay unchanged until CheckValues returns.
  std::array<const std::string*, 3> found{};
  for (const FormField& field : form.fields) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      // A field with an unknown name matches no row and is ignored.
      if (field.name != kFields[i].formName) continue;
      if (found[i]) {
        check.refusal = BadRequest("the field " + field.name + " is given twice");
        return check;
      }
      found[i] = &field.value;
    }
  }
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!found[i]) {
      check.refusal = BadRequest("the field " + std::string(kFields[i].formName) + " is missing");
      return check;
    }
  }
  return CheckValues({*found[0], *found[1], *found[2]});
}

PostCheck CheckPostValues(std::string_view text, std::string_view alias, std::string_view bbsName) {
  return CheckValues({text, alias, bbsName});
}
