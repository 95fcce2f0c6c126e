# Writes a header holding every file of a folder as a string_view, so that the simulator carries its page
# files inside the binary (a fresh build tree and the installed package alike need nothing beside it).
# Usage: cmake -DDIR=<folder> -DOUT=<header> -P embed_resources.cmake
# A file "widget.js" becomes velquor::sim::resources::widget_js.
file(GLOB files LIST_DIRECTORIES false "${DIR}/*")
list(SORT files)
set(text "// Generated at build time from sim/resources; edit those files instead.\n#pragma once\n\n")
string(APPEND text "#include <string_view>\n\nnamespace velquor::sim::resources {\n\n")
foreach(path IN LISTS files)
  get_filename_component(base "${path}" NAME)
  string(MAKE_C_IDENTIFIER "${base}" name)
  file(READ "${path}" hex HEX)
  # Every byte as its own escape: no escape can swallow a following character, and any byte is kept as is.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND text "inline constexpr char ${name}_data[] = \"${escaped}\";\n")
  string(APPEND text "inline constexpr std::string_view ${name}{${name}_data, sizeof ${name}_data - 1};\n\n")
endforeach()
string(APPEND text "}  // namespace velquor::sim::resources\n")
# Rewritten only when the text changes, so that unchanged resources recompile nothing.
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
