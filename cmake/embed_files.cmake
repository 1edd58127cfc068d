# Writes a C++ source that holds files' bytes as std::string_views, so the
# hub's web page is built into the program from the files in the tree.
#   cmake -DOUT=file.cpp -DHEADER=hub/logic/web_assets.h
#         -DENTRIES="kName=path|kOther=path" -P embed_files.cmake
set(text "// Made by cmake/embed_files.cmake from the files named below; do not edit.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace {\n")
set(views "")
string(REPLACE "|" ";" entries "${ENTRIES}")
foreach(entry ${entries})
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(file_name "${path}" NAME)
  string(APPEND text "// ${file_name}\nconst unsigned char ${name}Bytes[] = {${bytes}0};\n")
  string(APPEND views
         "const std::string_view ${name}(reinterpret_cast<const char*>(${name}Bytes), ${size});\n")
endforeach()
string(APPEND text "}  // namespace\n\n${views}")
file(WRITE "${OUT}" "${text}")
