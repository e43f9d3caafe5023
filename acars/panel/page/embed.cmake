# Turns the panel page's files into a C++ source, so the program carries them as they stand in
# the tree. Run as: cmake -DOUT=<file.cpp> -DPAGE=<folder> -P embed.cmake
# The files must be ASCII: the simulator's panel loader reads them as such.
set(_names html js css icon)
set(_files NorvaneAcars.html NorvaneAcars.js NorvaneAcars.css icon.svg)
set(_body "")
foreach(_name _file IN ZIP_LISTS _names _files)
  file(READ ${PAGE}/${_file} _hex HEX)
  string(REGEX REPLACE "(..)" " \\1" _pairs "${_hex}")
  if(_pairs MATCHES " [89a-f]")
    message(FATAL_ERROR "${PAGE}/${_file} holds a byte outside ASCII")
  endif()
  string(LENGTH "${_hex}" _digits)
  math(EXPR _size "${_digits} / 2")
  string(REGEX REPLACE " (..)" "'\\\\x\\1'," _bytes "${_pairs}")
  string(APPEND _body "const char k_${_name}[${_size} + 1] = {${_bytes}0};\n")
endforeach()
file(WRITE ${OUT}.new "// Written by acars/panel/page/embed.cmake from the files beside it.
#include \"acars/panel/sim_panel.hpp\"

namespace acars::panel::sim_panel {
namespace {
${_body}}  // namespace

PageFiles page_files() {
  return {{k_html, sizeof k_html - 1}, {k_js, sizeof k_js - 1}, {k_css, sizeof k_css - 1},
          {k_icon, sizeof k_icon - 1}};
}

}  // namespace acars::panel::sim_panel
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
