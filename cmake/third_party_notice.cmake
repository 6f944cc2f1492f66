# The open-source notice of the program, written from what the build links: a native row for
# every library in the program's link closure, a page row for every package the page bundles.

# Link target -> "Library | License | URL", in notice order.
set(_NUVREL_NATIVE_NOTICE
  "Boost::headers=Boost (Asio, Beast) | BSL-1.0 | https://github.com/boostorg/boost"
  "fmt::fmt={fmt} | MIT | https://github.com/fmtlib/fmt"
  "OpenSSL::Crypto=OpenSSL | Apache-2.0 | https://github.com/openssl/openssl"
  "PkgConfig::SSH=libssh | LGPL-2.1-or-later | https://git.libssh.org/projects/libssh.git"
  "PkgConfig::CURL=libcurl | curl | https://github.com/curl/curl"
  "PkgConfig::RE2=RE2 | BSD-3-Clause | https://github.com/google/re2"
  "PkgConfig::SODIUM=libsodium | ISC | https://github.com/jedisct1/libsodium"
  "PkgConfig::BROTLI=Brotli | MIT | https://github.com/google/brotli"
  "PkgConfig::SECRET=libsecret | LGPL-2.1-or-later | https://gitlab.gnome.org/GNOME/libsecret"
  "PkgConfig::GIO=GLib (GIO) | LGPL-2.1-or-later | https://gitlab.gnome.org/GNOME/glib"
  "PkgConfig::GTK=GTK | LGPL-2.1-or-later | https://gitlab.gnome.org/GNOME/gtk"
  "PkgConfig::WEBKIT=WebKitGTK | LGPL-2.1-or-later/BSD-2-Clause | https://github.com/WebKit/WebKit"
  "PkgConfig::X11=libX11 | MIT | https://gitlab.freedesktop.org/xorg/lib/libx11"
  "PkgConfig::XCB=libxcb | MIT | https://gitlab.freedesktop.org/xorg/lib/libxcb"
  "PkgConfig::PNG=libpng | libpng-2.0 | https://github.com/pnggroup/libpng")

# npm package -> row. tailwindcss counts when listed in either section: its CSS is in the bundle.
set(_NUVREL_PAGE_NOTICE
  "react=React | MIT | https://github.com/facebook/react"
  "react-dom=React DOM | MIT | https://github.com/facebook/react"
  "@xterm/xterm=xterm.js | MIT | https://github.com/xtermjs/xterm.js"
  "@xterm/addon-fit=@xterm/addon-fit | MIT | https://github.com/xtermjs/xterm.js"
  "@xterm/addon-search=@xterm/addon-search | MIT | https://github.com/xtermjs/xterm.js"
  "@xterm/addon-serialize=@xterm/addon-serialize | MIT | https://github.com/xtermjs/xterm.js"
  "@xterm/addon-unicode11=@xterm/addon-unicode11 | MIT | https://github.com/xtermjs/xterm.js"
  "@xterm/addon-webgl=@xterm/addon-webgl | MIT | https://github.com/xtermjs/xterm.js"
  "lucide-react=Lucide | ISC | https://github.com/lucide-icons/lucide"
  "tailwindcss=Tailwind CSS | MIT | https://github.com/tailwindlabs/tailwindcss")

# Every target `target` links, directly or through other targets, into `out` (names as written).
function(_nuvrel_link_closure target out)
  set(seen ${${out}})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending t)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(NOT lib IN_LIST seen)
        list(APPEND seen ${lib})
        list(APPEND pending ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_nuvrel_notice_rows table present out)
  set(rows "")
  foreach(entry IN LISTS ${table})
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} key)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${entry}" ${start} -1 row)
    if(key IN_LIST ${present})
      string(APPEND rows "    \"| ${row} |\\r\\n\" \\\n")
    endif()
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# Writes `out_file`, a C++ fragment defining the two lists of rows, for `program`'s link closure
# and the page's package.json.
function(nuvrel_third_party_notice program package_json out_file)
  set(linked)
  _nuvrel_link_closure("${program}" linked)
  _nuvrel_notice_rows(_NUVREL_NATIVE_NOTICE linked native_rows)
  # A library linked without a row would go unmentioned.
  set(known)
  foreach(entry IN LISTS _NUVREL_NATIVE_NOTICE)
    string(REGEX REPLACE "=.*" "" key "${entry}")
    list(APPEND known ${key})
  endforeach()
  foreach(lib IN LISTS linked)
    if(lib MATCHES "::" AND NOT lib MATCHES "^(Threads::|OpenSSL::SSL$)" AND NOT lib IN_LIST known)
      message(FATAL_ERROR "${program} links ${lib}, which the open-source notice has no row for "
                          "(cmake/third_party_notice.cmake)")
    endif()
  endforeach()

  file(READ ${package_json} manifest)
  set(bundled)
  string(JSON count ERROR_VARIABLE no_deps LENGTH "${manifest}" dependencies)
  if(NOT no_deps)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON name MEMBER "${manifest}" dependencies ${i})
      list(APPEND bundled ${name})
    endforeach()
  endif()
  string(JSON tw ERROR_VARIABLE no_tw GET "${manifest}" devDependencies tailwindcss)
  if(NOT no_tw)
    list(APPEND bundled tailwindcss)
  endif()
  _nuvrel_notice_rows(_NUVREL_PAGE_NOTICE bundled page_rows)

  set(text "// Generated by cmake/third_party_notice.cmake from the program's link closure and\n")
  string(APPEND text "// the page's package.json.\n")
  string(APPEND text "#define NUVREL_NATIVE_NOTICE_ROWS \\\n${native_rows}    \"\"\n")
  string(APPEND text "#define NUVREL_PAGE_NOTICE_ROWS \\\n${page_rows}    \"\"\n")
  file(WRITE ${out_file}.new "${text}")
  file(COPY_FILE ${out_file}.new ${out_file} ONLY_IF_DIFFERENT)
  file(REMOVE ${out_file}.new)
endfunction()
