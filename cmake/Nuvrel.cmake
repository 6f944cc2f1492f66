# Shared build helpers: every subsystem folder declares itself with one call.
find_package(Threads REQUIRED)
# -pthread on every file alike (some imported targets add it to their users), so that one
# precompiled header fits them all.
add_compile_options(-pthread)
find_package(Boost 1.81 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(PkgConfig REQUIRED)
include(GoogleTest)

pkg_check_modules(SSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr)
if(NUVREL_BUILD_APP)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
endif()

set(NUVREL_CORE_SRC ${CMAKE_SOURCE_DIR}/core/src)
set(NUVREL_APP_SRC ${CMAKE_SOURCE_DIR}/app/src)

# One precompiled header of the standard library and Boost.Asio, built once and reused by every
# library, test and benchmark (they share the compile flags that matter to it).
if(NUVREL_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/nuvrel_pch.cpp CONTENT "")
  add_library(nuvrel_pch OBJECT ${CMAKE_BINARY_DIR}/nuvrel_pch.cpp)
  target_link_libraries(nuvrel_pch PRIVATE Boost::headers Threads::Threads)
  target_precompile_headers(nuvrel_pch PRIVATE
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <span> <string> <string_view> <tuple> <unordered_map>
    <utility> <variant> <vector>
    <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
    <boost/asio/bind_cancellation_slot.hpp> <boost/asio/cancellation_signal.hpp>
    <boost/asio/co_spawn.hpp> <boost/asio/defer.hpp> <boost/asio/detached.hpp>
    <boost/asio/dispatch.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
    <boost/asio/use_awaitable.hpp>)
endif()

# The header brings Asio into every file of a target, so only targets that link the runtime (and
# with it Asio's compiled part) take it. `deps` are the target's own library targets.
function(_nuvrel_use_pch target)
  get_property(asio_targets GLOBAL PROPERTY NUVREL_ASIO_TARGETS)
  set(links_runtime OFF)
  foreach(dep IN LISTS ARGN)
    if(dep STREQUAL "nuvrel_core_runtime" OR dep IN_LIST asio_targets)
      set(links_runtime ON)
    endif()
  endforeach()
  if(target STREQUAL "nuvrel_core_runtime" OR links_runtime)
    set_property(GLOBAL APPEND PROPERTY NUVREL_ASIO_TARGETS ${target})
    get_target_property(type ${target} TYPE)
    get_target_property(no_pch ${target} NUVREL_NO_PCH)
    if(TARGET nuvrel_pch AND NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT no_pch)
      target_precompile_headers(${target} REUSE_FROM nuvrel_pch)
    endif()
  endif()
endfunction()

# Turns a DEPS list of module names into library targets.
function(_nuvrel_dep_targets out prefix)
  set(result)
  foreach(dep IN LISTS ARGN)
    list(APPEND result ${prefix}${dep})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Defines a library from every .cpp below the calling folder.
# PIC: the library's code goes into a shared object too (position independent, and without the
# shared precompiled header, which is built for position-independent executables).
function(_nuvrel_library target include_root)
  cmake_parse_arguments(M "PIC" "" "DEPS;APP_DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  _nuvrel_dep_targets(core_deps nuvrel_core_ ${M_DEPS})
  _nuvrel_dep_targets(app_deps nuvrel_app_ ${M_APP_DEPS})
  if(sources)
    add_library(${target} STATIC ${sources})
    if(NUVREL_UNITY)
      # Files of a batch share the template instantiations they all need (most of the cost).
      # Asio's and Beast's compiled parts define what no other file may see, so stay alone.
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # A batch includes its .cpp files, so g++ takes them for headers and warns that a class
      # in one with a member of a file-local type (anonymous namespace) could differ between
      # translation units. Each such class is local to its own file: a false positive of
      # batching.
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
      foreach(source IN LISTS sources)
        if(source MATCHES "_impl\\.cpp$")
          set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUDE ON)
        endif()
      endforeach()
    endif()
    target_include_directories(${target} PUBLIC ${include_root} ${NUVREL_CORE_SRC})
    target_link_libraries(${target} PUBLIC ${core_deps} ${app_deps} ${M_LIBS} Threads::Threads)
    if(M_PIC)
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON NUVREL_NO_PCH ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${include_root} ${NUVREL_CORE_SRC})
    target_link_libraries(${target} INTERFACE ${core_deps} ${app_deps} ${M_LIBS} Threads::Threads)
  endif()
  _nuvrel_use_pch(${target} ${core_deps} ${app_deps})
endfunction()

# nuvrel_module(<name> DEPS <core modules> LIBS <targets>) in core/src/<name>.
function(nuvrel_module name)
  _nuvrel_library(nuvrel_core_${name} ${NUVREL_CORE_SRC} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY NUVREL_CORE_MODULES nuvrel_core_${name})
endfunction()

# nuvrel_app_module(<name> [PIC] DEPS <core modules> APP_DEPS <app modules> LIBS <targets>) in
# app/src/<name>.
function(nuvrel_app_module name)
  _nuvrel_library(nuvrel_app_${name} ${NUVREL_APP_SRC} ${ARGN})
endfunction()

# A test binary from every .cpp in the calling folder, its cases discovered by CTest.
function(_nuvrel_test_binary target)
  cmake_parse_arguments(T "" "" "DEPS;APP_DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  _nuvrel_dep_targets(core_deps nuvrel_core_ ${T_DEPS})
  _nuvrel_dep_targets(app_deps nuvrel_app_ ${T_APP_DEPS})
  add_executable(${target} ${sources})
  _nuvrel_use_pch(${target} ${core_deps} ${app_deps})
  target_link_libraries(${target} PRIVATE ${core_deps} ${app_deps} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    NUVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NUVREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 300)
endfunction()

function(nuvrel_test name)
  _nuvrel_test_binary(core_${name}_tests ${ARGN})
endfunction()

function(nuvrel_app_test name)
  _nuvrel_test_binary(app_${name}_tests ${ARGN})
endfunction()

# nuvrel_bench(<name> SOURCES <files> DEPS <core modules> LIBS <targets>): built, never run as a test.
function(nuvrel_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS;APP_DEPS;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  _nuvrel_dep_targets(core_deps nuvrel_core_ ${B_DEPS})
  _nuvrel_dep_targets(app_deps nuvrel_app_ ${B_APP_DEPS})
  add_executable(bench_${name} ${B_SOURCES})
  _nuvrel_use_pch(bench_${name} ${core_deps} ${app_deps})
  target_link_libraries(bench_${name} PRIVATE ${core_deps} ${app_deps} ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(bench_${name} PRIVATE NUVREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NUVREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# Adds <root>/<name> for each listed name whose folder has a CMakeLists.txt.
function(nuvrel_add_present root)
  foreach(name IN LISTS ARGN)
    if(EXISTS ${root}/${name}/CMakeLists.txt)
      add_subdirectory(${root}/${name})
    endif()
  endforeach()
endfunction()

# nuvrel_fuzz(<name> DEPS <core modules> LIBS <targets>) in fuzz/: fuzz_<name> from <name>.cpp.
function(nuvrel_fuzz name)
  cmake_parse_arguments(F "" "" "DEPS;LIBS" ${ARGN})
  _nuvrel_dep_targets(core_deps nuvrel_core_ ${F_DEPS})
  add_executable(fuzz_${name} ${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${core_deps} ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY NUVREL_FUZZ_TARGETS fuzz_${name})
endfunction()
