# cmake -DOUTPUT=<file.cc> -DRESOURCES="<id>=<path>|<id>=<path>..." -P embed_resources.cmake
# Writes a C++ source defining ui::FindEmbeddedResource over the files' bytes.
set(body "")
set(cases "")
string(REPLACE "|" ";" resource_list "${RESOURCES}")
foreach(entry IN LISTS resource_list)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 id)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "alignas(16) const unsigned char kResource${id}[${size}] = {\n${bytes}\n};\n")
  string(APPEND cases "    case ${id}:\n      return {reinterpret_cast<const char*>(kResource${id}), ${size}};\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from resources/skin; do not edit.
#include \"app/ui/embedded_resources.h\"

namespace ui {
namespace {
${body}
}  // namespace

std::string_view FindEmbeddedResource(int id) {
  switch (id) {
${cases}    default:
      return {};
  }
}

}  // namespace ui
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
