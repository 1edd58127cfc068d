// What makes a post acceptable, apart from who sends it and how often.
//
// A post is the form fields oneliner, alias and bbsname, each exactly once.
// Each value becomes UTF-8 (code page 437 bytes are converted), loses the
// spaces at its ends, and must then hold no control character, no pipe code
// for a line end ("|CR": a one-liner is one line), no invisible format or
// bidirectional control (text_encoding.h), and fit its limit in
// characters: the text 1 to 80, the alias up to 30, the BBS name up to 60.
// A refusal carries the HTTP status and a one-line reason for the poster's
// log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxPostBodyBytes = 4096;
inline constexpr std::size_t kMaxTextCharacters = 80;
inline constexpr std::size_t kMaxAliasCharacters = 30;
inline constexpr std::size_t kMaxBbsNameCharacters = 60;

struct NewPost {
  std::string text;  // UTF-8, trimmed
  std::string alias;
  std::string bbsName;
};

struct Refusal {
  int status = 0;
  std::string reason;
};

struct PostCheck {
  std::optional<NewPost> post;  // set when acceptable
  Refusal refusal;              // otherwise
};

// The form body of a post, checked and normalised.
PostCheck CheckPostForm(std::string_view body);

// The same checks on values that are already decoded (the import of a list).
PostCheck CheckPostValues(std::string_view text, std::string_view alias, std::string_view bbsName);

// How often one account may post: at most postsPerMinute in any 60 seconds,
// and not the same text again within repeatWindowSeconds. 0 turns a limit off.
struct RateLimits {
  int postsPerMinute = 10;
  int repeatWindowSeconds = 600;
};
