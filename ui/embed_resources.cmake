# cmake -DOUTPUT=<file.cc> -DRESOURCES="<id>=<path>|<id>=<path>..." -P embed_resources.cmake
# Writes a C++ source that carries the files' bytes and, as the program
# starts, hands ui::SetEmbeddedResources its lookup by id.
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
"// Generated at build time from the program's resource files; do not edit.
#include \"ui/embedded_resources.h\"

namespace ui {
namespace {
${body}
std::string_view FindProgramResource(int id) {
  switch (id) {
${cases}    default:
      return {};
  }
}

[[maybe_unused]] const bool kResourcesSet = (SetEmbeddedResources(&FindProgramResource), true);

}  // namespace
}  // namespace ui
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
