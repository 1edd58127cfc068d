// The web page's files, as in src/hub/web, built into the program (the
// build writes their bytes into a source of its own).
#pragma once

#include <string_view>

extern const std::string_view kWallPageTemplate;  // wall.html, with {{title}} and {{oneliners}}
extern const std::string_view kWallStyle;         // wall.css
extern const std::string_view kWallScript;        // wall.js
extern const std::string_view kWallIcon;          // icon.svg
